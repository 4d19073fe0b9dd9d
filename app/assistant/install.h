#pragma once
// Getting a connector working: installing its tool with winget, and a test
// that asks it a trivial question and reports how far it got.

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app.h"
#include "assistant/connectors.h"
#include "assistant/selftest.h"

namespace cvt::app::assistant {

// Runs winget, then looks for the program again whatever winget answered.
tl::expected<std::string, std::string> install_connector(std::string_view winget_id,
                                                         const cvt::assistant::Connector& connector);

// Never fails: every failure is a step with "bien" false, after which the
// test stops.
std::vector<cvt::assistant::SelftestStep> selftest_connector(const App& app, const cvt::assistant::Connector& connector);

}  // namespace cvt::app::assistant
