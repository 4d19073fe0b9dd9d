#pragma once
// The account link with the service, obtained with the stored Twitch
// identity, and the authenticated JSON calls that rely on it.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app.h"
#include "json/value.h"
#include "pavilo/records.h"

namespace cvt::app::pavilo {

// The editor's version as the service is told it.
inline constexpr std::string_view kEditorVersion = "0.3.3";

// Presents the stored Twitch access token to the service and stores the
// credential it issues. A failure leaves pavilo.json as it was.
tl::expected<cvt::pavilo::PaviloLink, std::string> link_pavilo_account(const App& app);

// One JSON call with the bearer credential (linking first when there is no
// link, and once more when the service answers 401). `body` null sends none.
// The answer is the 200 reply; any other status is the service's sentence.
tl::expected<json::Value, std::string> call_pavilo_json(const App& app, std::string_view method, std::string_view path,
                                                        const json::Value& body);
// The same with a body already written as the service wants it (compact,
// keys in byte order), or none.
tl::expected<json::Value, std::string> call_pavilo_json_text(const App& app, std::string_view method,
                                                             std::string_view path,
                                                             const std::optional<std::string>& body);

}  // namespace cvt::app::pavilo
