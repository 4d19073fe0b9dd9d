/*
 * Turns recording metadata into JSON text and back, converts chapters and markers to the
 * metadata's own types, and answers questions about the names and coverage of stored recordings.
 * The functions share no state: callers hand in bytes, parsed values or paths and get values back.
 * catalogue_file_name builds the names that is_catalogue_name_of recognises, so a change to the
 * naming must be made in both.
 */
#include "vod/metadata_file.h"

#include <cmath>
#include <limits>

#include "json/read.h"
#include "text/unicode_space.h"

namespace cvt::vod {

std::string write_vod_metadata(const VodMetadata& m) { return json::to_json_pretty(m); }

tl::expected<VodMetadata, std::string> read_vod_metadata(std::string_view bytes) {
    // The typed reader would also take the record's array form; the file is
    // an object and nothing else.
    auto doc = json::parse(bytes);
    if (!doc) return tl::unexpected(doc.error().text());
    if (!doc->is_object()) return tl::unexpected(std::string("the metadata file does not hold an object"));
    return json::read_text<VodMetadata>(bytes);
}

namespace {

// Seconds as whole milliseconds, halves away from zero, held to 0..2^64-1.
std::uint64_t seconds_to_ms(double s) {
    double ms = std::round(s * 1000.0);
    // Written as a negation so that NaN, which fails the comparison, gives 0 along with negative
    // values. 0.0625 s is 62.5 ms and becomes 63.
    if (!(ms > 0.0)) return 0;
    // The limit is 2^64; casting a double that large to 64 bits would be undefined.
    if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

}  // namespace

std::vector<VodChapterMetadata> read_info_chapters(std::span<const json::Value> items) {
    std::vector<VodChapterMetadata> out;
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        const json::Value* start = item.find("start_time");
        const json::Value* end = item.find("end_time");
        const json::Value* title = item.find("title");
        if (!start || !start->is_number() || !end || !end->is_number() || !title || !title->is_string()) continue;
        auto category = text::trim_ascii_space(title->as_view());
        if (category.empty()) continue;
        std::uint64_t start_ms = seconds_to_ms(start->as_number());
        std::uint64_t end_ms = seconds_to_ms(end->as_number());
        // Compared after rounding, so a chapter from 5.0001 s to 5.0002 s, both 5000 ms, is
        // dropped as empty.
        if (start_ms >= end_ms) continue;
        out.push_back(VodChapterMetadata{start_ms, end_ms, std::string(category)});
    }
    return out;
}

std::filesystem::path metadata_path_beside(const std::filesystem::path& media_path) {
    auto p = media_path;
    p.replace_extension("cvtvod.json");
    return p;
}

std::string catalogue_file_name(const VodMetadata& m) {
    if (m.covers_ms == 0) return m.video_id + ".json";
    return m.video_id + "-" + std::to_string(m.origin_ms) + "-" + std::to_string(m.covers_ms) + ".json";
}

bool is_catalogue_name_of(std::string_view file_name, std::string_view video_id) {
    constexpr std::string_view kExt = ".json";
    if (file_name.size() <= kExt.size() || file_name.substr(file_name.size() - kExt.size()) != kExt) return false;
    auto stem = file_name.substr(0, file_name.size() - kExt.size());
    if (stem.substr(0, video_id.size()) != video_id) return false;
    // The id must fill the stem or be followed by a dash; otherwise "12" would claim "123.json".
    return stem.size() == video_id.size() || stem[video_id.size()] == '-';
}

bool covers_stretch(const VodMetadata& m, std::uint64_t from_ms, std::uint64_t to_ms) {
    if (from_ms < m.origin_ms) return false;
    if (m.covers_ms == 0) return true;
    std::uint64_t end = m.origin_ms + m.covers_ms;
    // A sum that wrapped past 2^64 comes out below origin_ms; it is held at the largest value
    // instead.
    if (end < m.origin_ms) end = std::numeric_limits<std::uint64_t>::max();
    return end >= to_ms;
}

bool is_broadcast_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::vector<VodMarkerMetadata> markers_to_metadata(const std::vector<twitch::StreamMarker>& markers) {
    std::vector<VodMarkerMetadata> out;
    out.reserve(markers.size());
    for (const auto& m : markers) out.push_back({m.description, m.position_ms});
    return out;
}

}  // namespace cvt::vod
