#pragma once
// The broadcast stand-in's HLS media, made once per run and copied to each
// test that serves it.

#include <filesystem>
#include <optional>
#include <string>

#include "support/shared_media.h"
#include "testbed/broadcast_server.h"

namespace cvt::test {

inline bool shared_broadcast_media(const std::filesystem::path& dir, int seconds, bool sound,
                                   std::optional<BroadcastGap> gap = std::nullopt, bool fmp4 = false) {
    std::string key = "broadcast " + std::to_string(seconds) + (sound ? " sound" : " silent");
    if (gap) key += " gap " + std::to_string(gap->at_s) + " " + std::to_string(gap->ms);
    if (gap && gap->reconnect) key += " reconnect";
    if (fmp4) key += " fmp4";
    return shared_ffmpeg_folder(
        key, [&](const std::filesystem::path& into) { return make_broadcast_media(into, seconds, sound, gap, fmp4); },
        dir);
}

}  // namespace cvt::test
