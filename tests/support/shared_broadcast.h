#pragma once
// The broadcast stand-in's HLS media, made once per run and copied to each
// test that serves it.

#include <filesystem>
#include <string>

#include "support/shared_media.h"
#include "testbed/broadcast_server.h"

namespace cvt::test {

inline bool shared_broadcast_media(const std::filesystem::path& dir, int seconds, bool sound) {
    return shared_ffmpeg_folder(
        "broadcast " + std::to_string(seconds) + (sound ? " sound" : " silent"),
        [&](const std::filesystem::path& into) { return make_broadcast_media(into, seconds, sound); }, dir);
}

}  // namespace cvt::test
