#pragma once
// Sending an exported clip to the user's calendar on the service: an upload
// place asked for, the file put there by curl, the upload confirmed.

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app.h"
#include "pavilo/service.h"

namespace cvt::app::pavilo {

inline constexpr std::string_view kProgressEvent = "pavilo://progress";
// A clip to send that could not be read, before the reason.
inline constexpr const char* kClipUnreadableText = "No se pudo leer el clip: ";

void emit_pavilo_progress(const App& app, double percent, std::string stage);

// The service's asset id when the confirmation names one, else "enviado".
// The file is read twice (digest, then curl) and never held whole.
tl::expected<std::string, std::string> send_clip_to_pavilo(const App& app, const std::string& path,
                                                           const std::optional<cvt::pavilo::ClipOrigin>& source);

}  // namespace cvt::app::pavilo
