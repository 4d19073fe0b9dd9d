#pragma once
// What the engine check found, remembered across runs in the user's cache
// folder: the encoder chosen for an FFmpeg (a listing and a trial encode per
// hardware encoder), the programs that answered their version question
// (yt-dlp alone is a Python start) and the first line of a "-version" answer
// (FFmpeg's version decides how an export hands it its graph). Every start
// and every export would otherwise wait for them. Entries name a binary by path, size and
// modification time, so a program replaced or updated in place is checked
// again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ffmpeg/encoder.h"

namespace cvt::app::media {

struct BinaryStamp {
    std::string path;  // as found: a link keeps its own name
    std::uint64_t size_bytes = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const BinaryStamp&) const = default;
};

// The stamp of the program that running `program` starts: a bare name is
// looked up on the PATH as the process runner does. None when there is no
// such file.
std::optional<BinaryStamp> stamp_of(const std::string& program);

// <cache folder>/encoder.json; none without a cache folder.
std::optional<std::filesystem::path> encoder_cache_file();

// The encoder remembered for that binary. None, never an error, when the
// file is missing, empty, cut short, not JSON, of another format, for
// another binary or names no encoder we know.
std::optional<ffmpeg::EncoderKind> read_cached_encoder(const std::filesystem::path& file, const BinaryStamp& stamp);

// Replaces the file with this binary's entry (the folder made if needed).
// A failure costs only the cache, so it is not reported.
void write_cached_encoder(const std::filesystem::path& file, const BinaryStamp& stamp, ffmpeg::EncoderKind kind);

// Removes the file when it holds that binary's entry.
void drop_cached_encoder(const std::filesystem::path& file, const BinaryStamp& stamp);

// <cache folder>/programs.json; none without a cache folder.
std::optional<std::filesystem::path> programs_cache_file();

// Whether the file lists that binary as one that answered its version
// question. A broken file lists nothing.
bool program_proven(const std::filesystem::path& file, const BinaryStamp& stamp);

// The first line of that binary's "-version" answer, when the file keeps it.
std::optional<std::string> program_version(const std::filesystem::path& file, const BinaryStamp& stamp);

// Adds the binary to the file (entries of binaries that changed or are gone
// dropped), with the first line of its "-version" answer when given; an
// entry's line is kept when the binary is added again without one.
// Failures cost only the cache.
void remember_program(const std::filesystem::path& file, const BinaryStamp& stamp,
                      std::optional<std::string> version = std::nullopt);

}  // namespace cvt::app::media
