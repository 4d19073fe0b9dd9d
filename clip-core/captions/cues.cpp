/*
 * Groups timed transcript words into caption cues and turns cues into JSON. group_words makes two
 * passes: the first fills one open cue at a time and closes it when the next word would break a
 * limit, the second adjusts how long each cue lasts. The second pass needs the start of the
 * following cue, so it waits until all are grouped. The limits are used as given, so a user's
 * choices go through clamp_caption_options first.
 */
#include "captions/cues.h"

#include <algorithm>
#include <limits>

#include "text/unicode_space.h"
#include "util/saturating.h"

namespace cvt::captions {

// The caption_cues answer, keys in sorted order.
struct CueWordRow {
    std::uint64_t end_ms = 0;
    std::uint64_t start_ms = 0;
    // Borrowed from the cue's word, so the cues must outlive the rows.
    std::string_view text;
};

struct CueRow {
    std::uint64_t end_ms = 0;
    std::uint64_t start_ms = 0;
    std::vector<CueWordRow> words;
};

}  // namespace cvt::captions

namespace cvt::json {

template <>
struct Record<captions::CueWordRow> {
    static constexpr std::string_view name = "CueWordRow";
    static const auto& fields() {
        using R = captions::CueWordRow;
        static const auto f =
            std::make_tuple(field("end_ms", &R::end_ms), field("start_ms", &R::start_ms), field("text", &R::text));
        return f;
    }
};

template <>
struct Record<captions::CueRow> {
    static constexpr std::string_view name = "CueRow";
    static const auto& fields() {
        using R = captions::CueRow;
        static const auto f =
            std::make_tuple(field("end_ms", &R::end_ms), field("start_ms", &R::start_ms), field("words", &R::words));
        return f;
    }
};

}  // namespace cvt::json

namespace cvt::captions {

namespace {

// Stops at zero, so a word that starts before the previous one ends counts as no gap instead of
// wrapping to a huge one.
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
using util::sat_add;

// The text must not be empty, as front and back need a character; sound_tag checks the length
// first.
bool bracketed(std::string_view t, char open, char close) { return t.front() == open && t.back() == close; }

// A trimmed text of more than two characters in () or [] whose inside holds
// no closing bracket.
bool sound_tag(std::string_view t, std::size_t chars) {
    if (chars <= 2) return false;
    if (!bracketed(t, '(', ')') && !bracketed(t, '[', ']')) return false;
    std::string_view inner = t.substr(1, t.size() - 2);
    // "(a) y (b)" also begins and ends with brackets, but the closing one inside shows it is not a
    // single tag, so it stays as a word.
    return inner.find(')') == std::string_view::npos && inner.find(']') == std::string_view::npos;
}

template <class T>
T clamp_to(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) {
    // Clamped at 64 bits before the cast, so a large value cannot be cut down to a small one on
    // the way.
    return static_cast<T>(std::clamp(v, lo, hi));
}

// Needs at least one word. The end is the latest of all words, not the last word's: ends of 900
// and 700 give 900.
void close_cue(CaptionCue& cue) {
    cue.start_ms = cue.words.front().start_ms;
    cue.end_ms = 0;
    for (const auto& w : cue.words) cue.end_ms = std::max(cue.end_ms, w.end_ms);
}

}  // namespace

CaptionOptions clamp_caption_options(const std::optional<CaptionGroupingDto>& grouping) {
    if (!grouping) return CaptionOptions{};
    CaptionOptions o;
    o.max_words = clamp_to<std::size_t>(grouping->max_words, 1, 12);
    o.max_chars = clamp_to<std::size_t>(grouping->max_chars, 10, 60);
    o.gap_break_ms = std::clamp<std::uint64_t>(grouping->gap_break_ms, 80, 2000);
    o.max_duration_ms = std::clamp<std::uint64_t>(grouping->max_duration_ms, 600, 8000);
    // Relies on max_duration_ms being clamped already. That is at least 600, so the range from 200
    // up to it is never inverted; a wish of 5000 under a maximum of 600 becomes 600.
    o.min_duration_ms = grouping->min_duration_ms < 200 ? 200 : std::min(grouping->min_duration_ms, o.max_duration_ms);
    return o;
}

std::vector<CaptionCue> group_words(const std::vector<TranscriptWord>& words, const CaptionOptions& options) {
    std::vector<CaptionCue> cues;
    std::optional<CaptionCue> open;
    std::size_t open_chars = 0;
    for (const auto& w : words) {
        if (w.end_ms < w.start_ms) continue;
        const std::string_view text = text::trim_unicode_space(w.text);
        if (text.empty()) continue;
        const std::size_t n = text::char_count(text);
        if (sound_tag(text, n)) continue;
        TranscriptWord word{std::string(text), w.start_ms, w.end_ms};
        if (open) {
            // Only a word joining an open cue is tested, so a single word over max_chars still
            // gets a cue of its own. The 1 is the joining space: with 24 characters held and a
            // limit of 28, a word of 3 fits and one of 4 opens a new cue. A gap equal to
            // gap_break_ms already splits.
            const bool full = open->words.size() >= options.max_words ||
                              sat_sub(w.end_ms, open->words.front().start_ms) > options.max_duration_ms ||
                              open_chars + 1 + n > options.max_chars ||
                              sat_sub(w.start_ms, open->words.back().end_ms) >= options.gap_break_ms;
            if (!full) {
                open->words.push_back(std::move(word));
                open_chars += 1 + n;
                continue;
            }
            close_cue(*open);
            cues.push_back(std::move(*open));
            open.reset();
        }
        open.emplace();
        open->words.push_back(std::move(word));
        open_chars = n;
    }
    // The last cue has no following word to close it.
    if (open) {
        close_cue(*open);
        cues.push_back(std::move(*open));
    }

    for (std::size_t i = 0; i < cues.size(); ++i) {
        CaptionCue& cue = cues[i];
        // With a minimum of 700, a cue at 1000-1300 is stretched to 1700, or to 1500 if the next
        // one starts there. Word times stay as they are.
        if (sat_sub(cue.end_ms, cue.start_ms) < options.min_duration_ms) {
            const std::uint64_t wanted = sat_add(cue.start_ms, options.min_duration_ms);
            // A short cue never runs into the next one.
            cue.end_ms = i + 1 < cues.size() && cues[i + 1].start_ms < wanted ? cues[i + 1].start_ms : wanted;
        }
        // Grouping never measures a cue's opening word, so that word alone can exceed the maximum:
        // one at 1000-6000 under 2500 is cut to end at 3500, and the words are cut with the cue to
        // stay inside it.
        const std::uint64_t limit = sat_add(cue.start_ms, options.max_duration_ms);
        if (cue.end_ms > limit) {
            cue.end_ms = limit;
            for (auto& w : cue.words) {
                w.start_ms = std::min(w.start_ms, limit);
                w.end_ms = std::min(w.end_ms, limit);
            }
        }
    }
    return cues;
}

std::string cues_json(const std::vector<CaptionCue>& cues) {
    std::vector<CueRow> rows;
    rows.reserve(cues.size());
    for (const auto& cue : cues) {
        CueRow& row = rows.emplace_back();
        row.end_ms = cue.end_ms;
        row.start_ms = cue.start_ms;
        row.words.reserve(cue.words.size());
        // The values follow CueWordRow's field order, end before start; both have the same type,
        // so a swap would compile unnoticed.
        for (const auto& word : cue.words) row.words.push_back({word.end_ms, word.start_ms, word.text});
    }
    return json::to_json(rows);
}

}  // namespace cvt::captions
