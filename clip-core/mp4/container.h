#pragma once
// The MP4 wrapper check: a small reader of ISO base media file boxes that
// looks only at headers (a handful of positioned reads, never media data),
// the playability verdict, and the numbers the repair and the opening flow
// show to the user.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/unique_fd.h"
#include "json/read.h"

namespace cvt::mp4 {

// Positioned reads over a file or a buffer.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // True only when all of `out` was filled from `offset` on.
    virtual bool read_at(std::uint64_t offset, std::span<unsigned char> out) = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    bool read_at(std::uint64_t offset, std::span<unsigned char> out) override;

private:
    std::string_view bytes_;
};

// A file opened read-only; `is_open()` is false when it could not be opened.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::filesystem::path& path);

    bool is_open() const { return static_cast<bool>(fd_); }
    // The file's length, or none when it cannot be read or is not a regular file.
    std::optional<std::uint64_t> length() const;
    bool read_at(std::uint64_t offset, std::span<unsigned char> out) override;

private:
    io::UniqueFd fd_;
};

struct Mp4Box {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;  // header included
    std::array<char, 4> kind{};
    std::uint64_t header = 8;  // 16 with the 64-bit size
    bool is(std::string_view k) const { return k.size() == 4 && std::string_view(kind.data(), 4) == k; }
};

inline constexpr std::size_t kMaxBoxes = 64;

// The boxes from `from` up to `to`, in file order, at most 64. A failed
// read or an impossible size ends the list; it never fails.
std::vector<Mp4Box> read_boxes(ByteSource& f, std::uint64_t from, std::uint64_t to);

struct Mp4Wrapper {
    std::uint64_t duration_ms = 0;
    bool fragmented = false;
    bool has_moov = false;
    bool operator==(const Mp4Wrapper&) const = default;
};

Mp4Wrapper inspect_wrapper(ByteSource& f, std::uint64_t length);
// A file that cannot be opened gives {0, false, false}.
Mp4Wrapper inspect_wrapper(const std::filesystem::path& path);

// The first video track's frames as the file's own sample table ("stts")
// times them, read from its header alone: how many, the sum of their
// durations, the longest step from one frame's decode time to the next and
// where it begins (from the first frame), and where decode time first fails
// to go forward (a step of zero). None for a file with no video track or
// no table.
struct VideoTiming {
    std::uint64_t frames = 0;
    std::uint64_t span_us = 0;
    std::uint64_t largest_step_us = 0;
    std::uint64_t largest_step_at_us = 0;
    std::optional<std::uint64_t> stalled_at_us;
};
std::optional<VideoTiming> video_timing(ByteSource& f, std::uint64_t length);

// Whether a file that a download calls finished holds all it announces:
// its top-level boxes follow one another to its last byte, none running past
// the end, and among them are a "moov" and an "mdat". A transfer cut short
// (a server that announced fewer bytes than the file has, a dropped
// connection that curl took for the end) fails it even when its header is
// at the front and it would open. Unlike `read_boxes` it walks every
// top-level box (a fragmented recording has thousands), up to
// `kMaxWholeBoxes`; a last box of size 0 runs to the end of the file.
inline constexpr std::size_t kMaxWholeBoxes = std::size_t{1} << 20;
bool is_whole(ByteSource& f, std::uint64_t length);
// A file that cannot be opened or measured is not whole.
bool is_whole(const std::filesystem::path& path);
// The walk of `is_whole` alone, for a piece of a fragmented recording (a
// segment holds no "moov"): at least one box, the last ending at `length`,
// each of a kind made of four letters, digits or spaces.
bool boxes_reach_end(ByteSource& f, std::uint64_t length);

// A header is there, and a fragmented file also declares its duration.
bool playable(const Mp4Wrapper& e);

// Whether the first box is "ftyp", as every ISO base media file starts:
// read from its first bytes alone (kFileTypeBytes hold its header), so a
// download can refuse anything else before the rest of it comes.
inline constexpr std::size_t kFileTypeBytes = 16;
bool starts_with_file_type(ByteSource& f, std::uint64_t length);

// Only ISO base media files carry the boxes this check reads: the first box
// is "ftyp", or the name says mp4/m4v/mov (any case). Matroska and WebM are
// not judged by it.
bool is_iso_bmff(ByteSource& f, std::uint64_t length, const std::filesystem::path& name);

inline constexpr std::string_view kReasonNoHeader =
    "No se encuentra la cabecera del vídeo. Puede que la descarga quedara a medias.";
inline constexpr std::string_view kReasonFragmentedWithoutDuration =
    "Este vídeo se descargó en fragmentos y su cabecera dice que dura cero, así que el reproductor no lo "
    "abre. Hay que rehacer el envoltorio; no se recodifica nada y no se pierde calidad.";

struct Mp4Check {
    bool playable = false;
    std::string reason;
    std::uint64_t bytes = 0;
    std::uint64_t bytes_needed = 0;
    std::uint64_t seconds = 0;
    bool operator==(const Mp4Check&) const = default;
};

// Free space a repair needs: the copy beside the original.
std::uint64_t bytes_needed(std::uint64_t bytes);
// A repair copies at about 80 MiB per second; at least one second.
std::uint64_t repair_seconds(std::uint64_t bytes_needed);

// The verdict on an opened file of `length` bytes named `name`.
Mp4Check check(ByteSource& f, std::uint64_t length, const std::filesystem::path& name);
// The verdict on a file that cannot be opened or measured.
Mp4Check unreadable_check();

struct OpeningWait {
    bool warn = false;
    std::uint64_t seconds = 0;
    bool operator==(const OpeningWait&) const = default;
};

// Opening two hours or more keeps the window busy about 70 s per hour.
OpeningWait opening_wait(std::uint64_t duration_ms);

// The bytes written so far from one line of FFmpeg's -progress output
// ("total_size=N"), or none for any other line or a value that is not a
// plain unsigned number.
std::optional<std::uint64_t> total_size_of_line(std::string_view line);
// Share written of a source of `total` bytes, never above 99 (0 when total is 0).
double repair_percent(std::uint64_t written, std::uint64_t total);

}  // namespace cvt::mp4

namespace cvt::json {

template <>
struct Record<mp4::Mp4Check> {
    static constexpr std::string_view name = "RevisionMp4";
    static const auto& fields() {
        using R = mp4::Mp4Check;
        static const auto f =
            std::make_tuple(field("reproducible", &R::playable), field("motivo", &R::reason), field("bytes", &R::bytes),
                            field("bytes_necesarios", &R::bytes_needed), field("segundos", &R::seconds));
        return f;
    }
};

template <>
struct Record<mp4::OpeningWait> {
    static constexpr std::string_view name = "EsperaApertura";
    static const auto& fields() {
        using R = mp4::OpeningWait;
        static const auto f = std::make_tuple(field("avisar", &R::warn), field("segundos", &R::seconds));
        return f;
    }
};

}  // namespace cvt::json
