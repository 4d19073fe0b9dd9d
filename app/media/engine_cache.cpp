/*
 * Answers questions about a binary from two small JSON files, and only while the binary's path,
 * size and modification time still equal what was written. A caller takes a BinaryStamp from
 * stamp_of and a file path from encoder_cache_file or programs_cache_file, then passes both to the
 * read, write and drop functions. Reads go through read_file, which turns a failure into none, and
 * writes through write_file, which swallows errors. Nothing is held in memory between calls, so
 * each one reads the disk again.
 */
#include "media/engine_cache.h"

#include <vector>
#include <system_error>

#include "json/read.h"
#include "platform/file_stamp.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/reserved_file.h"
#include "platform/small_file.h"
#include "platform/temporary_names.h"

namespace cvt::app::media {

namespace {

// Raised when the entry's meaning changes; an entry of any other format is
// read as no entry.
constexpr std::uint32_t kFormat = 1;

// Holds one binary only: writing the entry for a second FFmpeg replaces that of the first.
struct CacheEntry {
    std::uint32_t format = 0;
    std::string ffmpeg;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string encoder;
};

struct ProgramEntry {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    // Absent in the files of earlier versions: the question is asked again.
    std::optional<std::string> version;
};

// Kept to one entry per path by remember_program, with the latest remembered last.
struct ProgramsFile {
    std::uint32_t format = 0;
    std::vector<ProgramEntry> programs;
};

}  // namespace
}  // namespace cvt::app::media

namespace cvt::json {
// These specializations must come before the first read_text or to_json of their types, which is
// why the media namespace is closed here and reopened below.
template <>
struct Record<app::media::CacheEntry> {
    static constexpr std::string_view name = "EncoderCache";
    static const auto& fields() {
        using R = app::media::CacheEntry;
        static const auto f =
            std::make_tuple(field("format", &R::format), field("ffmpeg", &R::ffmpeg), field("size", &R::size),
                            field("mtime_ns", &R::mtime_ns), field("encoder", &R::encoder));
        return f;
    }
};
template <>
struct Record<app::media::ProgramEntry> {
    static constexpr std::string_view name = "ProgramEntry";
    static const auto& fields() {
        using R = app::media::ProgramEntry;
        static const auto f = std::make_tuple(field("path", &R::path), field("size", &R::size),
                                              field("mtime_ns", &R::mtime_ns), field("version", &R::version));
        return f;
    }
};
template <>
struct Record<app::media::ProgramsFile> {
    static constexpr std::string_view name = "ProgramsFile";
    static const auto& fields() {
        using R = app::media::ProgramsFile;
        static const auto f = std::make_tuple(field("format", &R::format), field("programs", &R::programs));
        return f;
    }
};
}  // namespace cvt::json

namespace cvt::app::media {

namespace fs = std::filesystem;

std::optional<BinaryStamp> stamp_of(const std::string& program) {
    std::string path = program;
    // Only a bare name is searched for. "./ffmpeg" is stamped as written, so it does not match an
    // entry stored under the absolute path of the same file.
    if (program.find('/') == std::string::npos) {
        auto found = platform::find_on_path(program);
        if (!found) return std::nullopt;
        path = *found;
    }
    auto stamp = platform::file_stamp(path);
    if (!stamp) return std::nullopt;
    return BinaryStamp{path, stamp->size_bytes, stamp->mtime_ns};
}

std::optional<fs::path> encoder_cache_file() {
    auto dir = platform::app_cache_dir();
    if (!dir) return std::nullopt;
    return *dir / "encoder.json";
}

namespace {

// T needs a format member, which is checked before the entry is handed on.
template <class T>
std::optional<T> read_file(const fs::path& file) {
    auto text = platform::read_small_file(file);
    if (!text) return std::nullopt;
    auto entry = json::read_text<T>(*text);
    // The structs start with format 0 and kFormat is 1, so an entry left at its default is turned
    // down too.
    if (!entry || entry->format != kFormat) return std::nullopt;
    return std::move(*entry);
}

std::optional<CacheEntry> read_entry(const fs::path& file) { return read_file<CacheEntry>(file); }

void write_file(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // A folder that already exists leaves ec clear; only a real failure stops here.
    if (ec) return;
    // Temporary names of the one shape, so that a killed editor's are swept
    // like every other.
    platform::remove_dead_temporaries(file.parent_path());
    (void)platform::write_file_safely(file, text + "\n",
                                      {[&](unsigned n) { return platform::temporary_name(file, n, ".part"); }});
}

bool names(const CacheEntry& e, const BinaryStamp& s) {
    return e.ffmpeg == s.path && e.size == s.size_bytes && e.mtime_ns == s.mtime_ns;
}

}  // namespace

std::optional<ffmpeg::EncoderKind> read_cached_encoder(const fs::path& file, const BinaryStamp& stamp) {
    auto entry = read_entry(file);
    if (!entry || !names(*entry, stamp)) return std::nullopt;
    // The encoder is stored by name, so reordering the enum does not change what an old file
    // means.
    for (ffmpeg::EncoderKind k : ffmpeg::kAllEncoders)
        if (ffmpeg::encoder_name(k) == entry->encoder) return k;
    return std::nullopt;
}

void write_cached_encoder(const fs::path& file, const BinaryStamp& stamp, ffmpeg::EncoderKind kind) {
    // The values follow CacheEntry's member order. Both ffmpeg and encoder are strings, so
    // swapping them would compile and then never match on reading.
    write_file(file, json::to_json(CacheEntry{kFormat, stamp.path, stamp.size_bytes, stamp.mtime_ns,
                                              std::string(ffmpeg::encoder_name(kind))}));
}

void drop_cached_encoder(const fs::path& file, const BinaryStamp& stamp) {
    auto entry = read_entry(file);
    // An entry written for another binary stays.
    if (!entry || !names(*entry, stamp)) return;
    std::error_code ec;
    fs::remove(file, ec);
}

std::optional<fs::path> programs_cache_file() {
    auto dir = platform::app_cache_dir();
    if (!dir) return std::nullopt;
    return *dir / "programs.json";
}

namespace {
bool same(const ProgramEntry& e, const BinaryStamp& s) {
    return e.path == s.path && e.size == s.size_bytes && e.mtime_ns == s.mtime_ns;
}
}  // namespace

namespace {
std::optional<ProgramEntry> listed_entry(const fs::path& file, const BinaryStamp& stamp) {
    auto listed = read_file<ProgramsFile>(file);
    if (!listed) return std::nullopt;
    for (auto& e : listed->programs)
        if (same(e, stamp)) return std::move(e);
    return std::nullopt;
}
}  // namespace

bool program_proven(const fs::path& file, const BinaryStamp& stamp) { return listed_entry(file, stamp).has_value(); }

// None means either not listed or listed without a version; program_proven tells the two apart.
std::optional<std::string> program_version(const fs::path& file, const BinaryStamp& stamp) {
    auto entry = listed_entry(file, stamp);
    if (!entry) return std::nullopt;
    return std::move(entry->version);
}

// Rebuilds the whole list. With A, B and C listed and B since updated on disk, remembering A
// writes C, then A.
void remember_program(const fs::path& file, const BinaryStamp& stamp, std::optional<std::string> version) {
    ProgramsFile next{kFormat, {}};
    if (auto listed = read_file<ProgramsFile>(file)) {
        for (auto& e : listed->programs) {
            if (e.path == stamp.path) {
                // The old version line carries over only for an unchanged binary; a replaced one
                // must not inherit it.
                if (!version && same(e, stamp)) version = std::move(e.version);
                continue;
            }
            // Each other entry is stamped afresh from disk, so one whose file is gone or differs
            // is left out.
            if (auto now = stamp_of(e.path); now && same(e, *now)) next.programs.push_back(std::move(e));
        }
    }
    next.programs.push_back({stamp.path, stamp.size_bytes, stamp.mtime_ns, std::move(version)});
    write_file(file, json::to_json(next));
}

}  // namespace cvt::app::media
