#pragma once
// Saving a thumbnail the page drew: the image is checked before any dialog
// opens, then the user picks the place and the JPEG is written there.

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app.h"

namespace cvt::app::miniatura {

struct Destino {
    std::string_view id;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The thumbnail target with exactly this id, or none.
std::optional<Destino> destino_por_id(std::string_view id);

// The saved path, none when the save dialog was dismissed, or the user's
// error text.
tl::expected<std::optional<std::string>, std::string> guardar(App& app, const std::string& data_base64,
                                                             const std::string& target_id);

}  // namespace cvt::app::miniatura
