#pragma once
// The assistant's files in the application data folder: the instruction
// file every question and conversation reads, and the answer file.

#include <filesystem>
#include <string_view>

#include <tl/expected.hpp>

#include "app.h"

namespace cvt::app::assistant {

inline constexpr std::string_view kSystemFileName = "asistente-sistema.txt";
inline constexpr std::string_view kAnswerFileName = "asistente-respuesta.txt";

// The path of that file in the data folder, which is created first.
tl::expected<std::filesystem::path, std::string> assistant_profile_file(const App& app, std::string_view name);

// Writes the instructions whole, replacing what was there; answers the path.
tl::expected<std::filesystem::path, std::string> write_assistant_system_file(const App& app, std::string_view text);

}  // namespace cvt::app::assistant
