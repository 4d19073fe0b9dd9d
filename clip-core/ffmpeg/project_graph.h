#pragma once
// The FFmpeg command of a project export. The montage is cut into slices at
// every item edge; each slice is composed on its own (background, then one
// item per visible track, bottom first) with the sound of its video items,
// and the slices are joined. Then come the music, the loudness filter, the
// muted ranges and the captions. Gaps are left out (output/timeline.h).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "output/plan.h"
#include "output/timeline.h"

namespace cvt::ffmpeg {

struct ProjectGraphError {
    enum class Kind {
        Empty,          // nothing visible to export
        UnknownSource,  // an item's source id, or the music path, is not an input
        MissingFont,    // a title without font
        // A title whose text the caller did not put in a file: a fault of the
        // caller, who writes every text of title_texts first.
        MissingTitleFile,
    };
    Kind kind = Kind::Empty;
    std::string source;  // UnknownSource: the id or path
    bool operator==(const ProjectGraphError&) const = default;
    // "Empty", "MissingFont", "MissingTitleFile" or UnknownSource("id") with
    // the id quoted and escaped.
    std::string text() const;
};

// Input number of every source id; a repeated id takes its later position.
using SourceTable = std::map<std::string, std::size_t>;
SourceTable source_table(const std::vector<output::OutputSource>& sources);

struct VideoPiece {
    std::size_t input = 0;
    std::uint64_t source_start_ms = 0;
    std::uint64_t source_length_ms = 0;
    float speed = 1.0f;
    bool operator==(const VideoPiece&) const = default;
};

// The stretch of source a video item shows during a slice (montage start and
// length), sped up or slowed down with the item; none for other kinds and
// unknown sources.
std::optional<VideoPiece> video_piece_source(const SourceTable& table, std::uint64_t slice_start_ms,
                                             std::uint64_t slice_length_ms, const project::Item& item);

// Titles are drawn from text files, never from text inside the graph: a
// title can hold any character without changing the graph around it. The
// caller writes each text of title_texts to a file of its own (as UTF-8,
// exactly, no line break added) and passes text -> path.
using TitleFiles = std::map<std::string, std::string>;
// The distinct texts of the titles on visible tracks, in track and item order.
std::vector<std::string> title_texts(const output::OutputPlan& plan);

// A title wider than its box is squeezed to the box's width on one line, as
// the page's preview draws it. How wide a text is only FFmpeg can tell (the
// font's own metrics, its shaping): the caller has it measured first, in one
// run of title_measure_args, and passes what read_title_widths makes of it.
struct TitleLook {
    std::string font_path;
    std::uint32_t font_size = 0;  // as the plan draws it
    std::string text;
    auto operator<=>(const TitleLook&) const = default;
};
// drawtext's text_w of each look, in pixels.
using TitleWidths = std::map<TitleLook, std::uint64_t>;
// The distinct looks of the titles with a font on visible tracks, in track
// and item order.
std::vector<TitleLook> title_looks(const output::OutputPlan& plan);
// One FFmpeg run that draws every look (its text from title_files) on one
// tiny frame and prints each one's width, tagged with its position in
// `looks`, on the error output.
std::vector<std::string> title_measure_args(const std::vector<TitleLook>& looks, const TitleFiles& title_files);
// The widths in that run's error output; a look it shows no width for is
// left out (and drawn as if it fitted).
TitleWidths read_title_widths(const std::vector<TitleLook>& looks, std::string_view printed);

tl::expected<std::vector<std::string>, ProjectGraphError> build_project_graph(const output::OutputPlan& plan,
                                                                              const TitleFiles& title_files = {},
                                                                              const TitleWidths& title_widths = {});

// Atempo chain for a speed, ending in a comma, or empty near 1.
std::string tempo_text(float speed);

}  // namespace cvt::ffmpeg
