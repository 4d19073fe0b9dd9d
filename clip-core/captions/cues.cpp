#include "captions/cues.h"

#include <algorithm>
#include <limits>

#include "json/writer.h"

namespace cvt::captions {

namespace {

// Decodes one UTF-8 character; a broken byte stands for itself.
char32_t next_char(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    bool whole = n > 0 && i + static_cast<std::size_t>(n) < s.size();
    if (!whole) {
        ++i;
        return b;
    }
    char32_t c = b & (0x3F >> n);
    for (int k = 1; k <= n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(n) + 1;
    return c;
}

// The White_Space property.
bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool bracketed(std::string_view t, char open, char close) {
    return t.front() == open && t.back() == close;
}

// A trimmed text of more than two characters in () or [] whose inside holds
// no closing bracket.
bool sound_tag(std::string_view t, std::size_t chars) {
    if (chars <= 2) return false;
    if (!bracketed(t, '(', ')') && !bracketed(t, '[', ']')) return false;
    std::string_view inner = t.substr(1, t.size() - 2);
    return inner.find(')') == std::string_view::npos && inner.find(']') == std::string_view::npos;
}

template <class T>
T clamp_to(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) {
    return static_cast<T>(std::clamp(v, lo, hi));
}

void close_cue(CaptionCue& cue) {
    cue.start_ms = cue.words.front().start_ms;
    cue.end_ms = 0;
    for (const auto& w : cue.words) cue.end_ms = std::max(cue.end_ms, w.end_ms);
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
    std::size_t i = 0;
    std::size_t begin = s.size();
    std::size_t end = 0;
    while (i < s.size()) {
        const std::size_t at = i;
        if (!unicode_space(next_char(s, i))) {
            begin = std::min(begin, at);
            end = i;
        }
    }
    return begin >= end ? std::string_view{} : s.substr(begin, end - begin);
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) (void)next_char(s, i);
    return n;
}

CaptionOptions clamp_caption_options(const std::optional<CaptionGroupingDto>& grouping) {
    if (!grouping) return CaptionOptions{};
    CaptionOptions o;
    o.max_words = clamp_to<std::size_t>(grouping->max_words, 1, 12);
    o.max_chars = clamp_to<std::size_t>(grouping->max_chars, 10, 60);
    o.gap_break_ms = std::clamp<std::uint64_t>(grouping->gap_break_ms, 80, 2000);
    o.max_duration_ms = std::clamp<std::uint64_t>(grouping->max_duration_ms, 600, 8000);
    o.min_duration_ms = grouping->min_duration_ms < 200 ? 200 : std::min(grouping->min_duration_ms, o.max_duration_ms);
    return o;
}

std::vector<CaptionCue> group_words(const std::vector<TranscriptWord>& words, const CaptionOptions& options) {
    std::vector<CaptionCue> cues;
    std::optional<CaptionCue> open;
    std::size_t open_chars = 0;
    for (const auto& w : words) {
        if (w.end_ms < w.start_ms) continue;
        const std::string_view text = trim_unicode_space(w.text);
        if (text.empty()) continue;
        const std::size_t n = char_count(text);
        if (sound_tag(text, n)) continue;
        TranscriptWord word{std::string(text), w.start_ms, w.end_ms};
        if (open) {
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
    if (open) {
        close_cue(*open);
        cues.push_back(std::move(*open));
    }

    for (std::size_t i = 0; i < cues.size(); ++i) {
        CaptionCue& cue = cues[i];
        if (sat_sub(cue.end_ms, cue.start_ms) < options.min_duration_ms) {
            const std::uint64_t wanted = sat_add(cue.start_ms, options.min_duration_ms);
            // A short cue never runs into the next one.
            cue.end_ms = i + 1 < cues.size() && cues[i + 1].start_ms < wanted ? cues[i + 1].start_ms : wanted;
        }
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

bool is_spoken_word(std::string_view text) {
    const std::string_view t = trim_unicode_space(text);
    if (char_count(t) <= 2) return true;
    return !(bracketed(t, '(', ')') || bracketed(t, '[', ']') || bracketed(t, '*', '*'));
}

std::string cues_json(const std::vector<CaptionCue>& cues) {
    json::Writer w;
    w.begin_array();
    for (const auto& cue : cues) {
        w.begin_object();
        w.key("end_ms");
        w.u64(cue.end_ms);
        w.key("start_ms");
        w.u64(cue.start_ms);
        w.key("words");
        w.begin_array();
        for (const auto& word : cue.words) {
            w.begin_object();
            w.key("end_ms");
            w.u64(word.end_ms);
            w.key("start_ms");
            w.u64(word.start_ms);
            w.key("text");
            w.string(word.text);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    return w.take();
}

}  // namespace cvt::captions
