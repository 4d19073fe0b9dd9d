#include "captions/ass.h"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "json/read.h"

namespace cvt::captions {

namespace {

// Full Unicode mapping, which may lengthen the text (ß -> SS).
std::string upper(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// A word joiner: drawn as nothing and never a place to break the line.
constexpr std::string_view kWordJoiner = "\u2060";

// Braces would open an override block; line breaks become the format's own
// break. libass has no escape for a backslash: one before N, n, h or a
// brace (the word's own, or the colour tag that follows the word) is read
// with it, while a doubled one is drawn twice. A word joiner after each
// keeps it a single drawn backslash whatever comes next.
std::string escape_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\n':
            case '\r': out += "\\N"; break;
            case '\\':
                out.push_back('\\');
                out += kWordJoiner;
                break;
            case '{': out += "\\{"; break;
            case '}': out += "\\}"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// The style line is comma-separated and ends at the line feed: such a
// character in the font name would shift every field after it.
std::string style_font(std::string_view name) {
    std::string out;
    for (char c : name)
        if (c != ',' && c != '\n' && c != '\r') out.push_back(c);
    return out;
}

}  // namespace

std::string_view default_caption_font() { return kDefaultCaptionFont; }

CaptionStyle default_caption_style() {
    CaptionStyle s;
    s.font_name = std::string(default_caption_font());
    return s;
}

std::string write_caption_style(const CaptionStyle& style) { return json::to_json(style); }

std::string ass_time(std::uint64_t ms) {
    return fmt::format("{}:{:02}:{:02}.{:02}", ms / 3'600'000, (ms / 60'000) % 60, (ms / 1000) % 60, (ms / 10) % 100);
}

std::string ass_colour(std::uint32_t rgb) {
    return fmt::format("&H00{:02X}{:02X}{:02X}", rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

std::string build_caption_ass(const std::vector<CaptionCue>& cues, const CaptionStyle& style) {
    std::string doc =
        "[Script Info]\n"
        "ScriptType: v4.00+\n"
        "PlayResX: 1080\n"
        "PlayResY: 1920\n"
        "WrapStyle: 0\n"
        "ScaledBorderAndShadow: yes\n"
        "\n"
        "[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\n";
    doc += fmt::format("Style: Default,{},{},{},{},{},&H64000000,{},0,0,0,100,100,0,0,1,{},2,2,60,60,{},1\n",
                       style_font(style.font_name), style.font_size, ass_colour(style.color_rgb),
                       ass_colour(style.highlight_rgb), ass_colour(style.outline_rgb), style.bold ? -1 : 0,
                       style.outline_width, style.margin_bottom);
    doc +=
        "\n"
        "[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

    const std::string on = "{\\c" + ass_colour(style.highlight_rgb) + "}";
    const std::string off = "{\\c" + ass_colour(style.color_rgb) + "}";
    for (const auto& cue : cues) {
        std::vector<std::string> prepared;
        prepared.reserve(cue.words.size());
        for (const auto& w : cue.words) prepared.push_back(escape_text(style.uppercase ? upper(w.text) : w.text));
        for (std::size_t k = 0; k < cue.words.size(); ++k) {
            const auto& w = cue.words[k];
            const std::uint64_t start = std::max(w.start_ms, cue.start_ms);
            const std::uint64_t end = std::max(w.start_ms, std::min(w.end_ms, cue.end_ms));
            std::string text;
            for (std::size_t j = 0; j < prepared.size(); ++j) {
                if (j > 0) text.push_back(' ');
                if (j == k) text += on + prepared[j] + off;
                else text += prepared[j];
            }
            doc += fmt::format("Dialogue: 0,{},{},Default,,0,0,0,,{}\n", ass_time(start), ass_time(end), text);
        }
    }
    return doc;
}

}  // namespace cvt::captions

namespace cvt::captions {

std::optional<std::string> export_captions_document(const std::vector<TranscriptWord>& words,
                                                    const std::vector<project::Segment>& kept,
                                                    const std::optional<CaptionGroupingDto>& grouping,
                                                    const std::optional<CaptionStyle>& style,
                                                    const project::TimelineMap& to_file) {
    if (words.empty()) return std::nullopt;
    auto placed = project::cues_on_timeline(words, kept);
    if (to_file) placed = project::words_through(placed, to_file);
    auto cues = group_words(placed, clamp_caption_options(grouping));
    if (cues.empty()) return std::nullopt;
    return build_caption_ass(cues, style ? *style : default_caption_style());
}

}  // namespace cvt::captions
