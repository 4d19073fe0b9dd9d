#pragma once
// The change-log document as the page reads it. The backend does not judge
// the document, but it answers the keys the document's format names in the
// format's order: `entries` first, and in each entry `version`, `date` and
// `items`; every other member follows in the document's order.

#include "json/value.h"

namespace cvt::app::shell {

void order_changelog(json::Value& doc);

}  // namespace cvt::app::shell
