/*
 * Writes the numbered script a model reads and checks what it proposes in return. build_brief
 * numbers the words from 0, and check_ranges, check_captions and apply_corrections compare the
 * returned numbers with the word count. Each check stops at the first fault with a Spanish
 * sentence, in which word_number prints the position plus 1. check_captions only judges, while
 * check_ranges returns merged ranges and apply_corrections a changed word list.
 */
#include "assistant/review.h"

#include <algorithm>
#include <set>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "captions/spoken_word.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

namespace cvt::assistant {

namespace {

// Refusals of what the assistant proposed. Word numbers are counted from 1.
constexpr std::string_view kNoRangesText = "No propuso ningún tramo";
// The first gap takes the number counted from 1, the second the plain word count: position 10
// among 10 words reads "la palabra 11 y solo hay 10".
constexpr std::string_view kRangeWordMissingText = "Señaló la palabra {} y solo hay {}";
constexpr std::string_view kBackwardRangeText = "Propuso un tramo que acaba antes de empezar: de la palabra {} a la {}";
constexpr std::string_view kNoLabelsText = "No propuso ningún rótulo";
constexpr std::string_view kLabelWordMissingText = "Puso un rótulo en la palabra {} y solo hay {}";
constexpr std::string_view kEmptyLabelText = "El rótulo de la palabra {} no dice nada";
constexpr std::string_view kLabelTooLongText = "«{}» no cabe en vertical sin tapar la cara. Máximo 6 palabras";
constexpr std::string_view kCorrectionWordMissingText = "Propuso cambiar la palabra {} y solo hay {}";
constexpr std::string_view kTwoCorrectionsText = "Propuso dos cambios para la palabra {}";
constexpr std::string_view kEmptyCorrectionText =
    "Dejaría vacía la palabra {}. Para quitarla está el editor de transcripción";
constexpr std::string_view kSplittingCorrectionText =
    "«{}» partiría la palabra {} en varias, y cada palabra tiene sus tiempos";

std::string num(std::uint64_t n) { return std::to_string(n); }

// The word number the user reads, counted from 1. The model may name any
// 64-bit number, so adding 1 needs more than 64 bits.
std::string word_number(std::uint64_t index) {
    unsigned __int128 n = static_cast<unsigned __int128>(index) + 1;
    std::string digits;
    // Digits come off the low end and go in at the front: 12 gives "2", then "12". They are built
    // by hand because std::to_string has no 128-bit overload. The body runs before the test, so a
    // value of 0 would still print one digit.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
        n /= 10;
    } while (n != 0);
    return digits;
}

// Takes letters of any script and all three Unicode number categories, so "½" counts as well as
// "5".
bool is_alnum(char32_t c) {
    auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    auto t = u_charType(cp);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// The letters and digits of a word, fully lower-cased: "¿Qué?" and "qué"
// are the same word.
std::string word_key(std::string_view s) {
    icu::UnicodeString kept;
    // next_char moves i past the character it reads, which is why the loop header has no step. The
    // other character loops here work the same way.
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = text::next_char(s, i);
        if (is_alnum(c)) kept.append(static_cast<UChar32>(c));
    }
    std::string out;
    // The root locale makes the result the same on every machine; under Turkish rules "I" would
    // become a dotless "ı".
    kept.toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

bool has_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (text::is_unicode_space(text::next_char(s, i))) return true;
    }
    return false;
}

std::size_t word_count(std::string_view s) {
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < s.size();) {
        bool space = text::is_unicode_space(text::next_char(s, i));
        // A word is counted where a non-space follows a space or the start, so runs of spaces add
        // nothing: " uno  dos " gives 2.
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

bool has_speech(const std::vector<WordContextDto>& words) {
    std::size_t spoken = 0;
    std::set<std::string> keys;
    for (const auto& p : words) {
        if (!captions::is_spoken_word(p.text)) continue;
        ++spoken;
        // A spoken word without letters or digits has an empty key: it raises the spoken count but
        // not the number of different words.
        if (auto k = word_key(p.text); !k.empty()) keys.insert(std::move(k));
    }
    // Both limits must hold, so one word repeated does not pass as speech: five times "sí" gives
    // five spoken words but a single key.
    return spoken >= 5 && keys.size() >= 4;
}

}  // namespace

// Both divisions drop the remainder: 12345 ms gives 12 and 345 / 100 = 3, so "12.3".
std::string brief_seconds(std::uint64_t ms) { return num(ms / 1000) + "." + num((ms % 1000) / 100); }

AssistantBrief build_brief(const std::vector<WordContextDto>& words, const std::vector<GapDto>& all_gaps,
                           std::uint64_t word_limit) {
    AssistantBrief b;
    // The smaller value is taken in 64 bits before the cast, so a huge word_limit cannot be cut
    // down by a narrower size_t.
    auto shown = static_cast<std::size_t>(std::min<std::uint64_t>(word_limit, words.size()));
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) b.guion += '\n';
        // The number written is the 0-based position, the same one the checks expect back; a line
        // reads "0 [12.3] hola". Counting from 1 here would shift every proposal by one word.
        b.guion += num(i) + " [" + brief_seconds(words[i].start_ms) + "] " + words[i].text;
    }

    std::vector<GapDto> gaps;
    for (const auto& h : all_gaps) {
        // Dropping empty and backward gaps also keeps the unsigned end - start below from
        // wrapping, both in the sort and in the text.
        if (h.end_ms > h.start_ms) gaps.push_back(h);
    }
    std::stable_sort(gaps.begin(), gaps.end(),
                     [](const GapDto& a, const GapDto& b) { return a.end_ms - a.start_ms > b.end_ms - b.start_ms; });
    // word_limit caps the gaps too. The cut comes after the sort, so the shortest gaps are the
    // ones lost; those of equal length keep their given order.
    gaps.resize(static_cast<std::size_t>(std::min<std::uint64_t>(word_limit, gaps.size())));
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        if (i) b.huecos += '\n';
        // The three figures are cut to tenths separately and need not add up: 1950 to 3000 ms
        // prints "1.9 a 3.0 (1.0s sin voz)".
        b.huecos += brief_seconds(gaps[i].start_ms) + " a " + brief_seconds(gaps[i].end_ms) + " (" +
                    brief_seconds(gaps[i].end_ms - gaps[i].start_ms) + "s sin voz)";
    }

    // Counts the words written into the script, not all those given: 250 words under a limit of
    // 100 give 100.
    b.palabras = shown;
    b.habla = has_speech(words);
    return b;
}

tl::expected<std::vector<StretchDto>, std::string> check_ranges(std::vector<StretchDto> ranges,
                                                                std::uint64_t total_words) {
    if (ranges.empty()) return tl::unexpected(std::string(kNoRangesText));
    // All ranges are checked in the order given, before the sort, so the refusal names the first
    // bad one as the model listed them. The bounds come before the order test, since a missing
    // word is reported first.
    for (const auto& t : ranges) {
        if (t.desde >= total_words) {
            return tl::unexpected(fmt::format(kRangeWordMissingText, word_number(t.desde), total_words));
        }
        if (t.hasta >= total_words) {
            return tl::unexpected(fmt::format(kRangeWordMissingText, word_number(t.hasta), total_words));
        }
        if (t.hasta < t.desde) {
            return tl::unexpected(fmt::format(kBackwardRangeText, word_number(t.desde), word_number(t.hasta)));
        }
    }
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const StretchDto& a, const StretchDto& b) { return a.desde < b.desde; });
    std::vector<StretchDto> out;
    for (const auto& t : ranges) {
        // hasta < total_words here, so hasta + 1 cannot overflow.
        if (!out.empty() && t.desde <= out.back().hasta + 1) {
            // The larger end is kept because a range may lie inside the previous one: 0-9 followed
            // by 2-4 must stay 0-9.
            out.back().hasta = std::max(out.back().hasta, t.hasta);
        } else {
            out.push_back(t);
        }
    }
    return out;
}

tl::expected<void, std::string> check_captions(const std::vector<LabelDto>& labels, std::uint64_t total_words) {
    if (labels.empty()) return tl::unexpected(std::string(kNoLabelsText));
    for (const auto& r : labels) {
        if (r.en >= total_words) {
            return tl::unexpected(fmt::format(kLabelWordMissingText, word_number(r.en), total_words));
        }
        auto t = text::trim_unicode_space(r.texto);
        if (t.empty()) return tl::unexpected(fmt::format(kEmptyLabelText, word_number(r.en)));
        // Up to 42 characters and six words pass, measured on the trimmed text. The label itself
        // is left as it came, outer spaces included.
        if (text::char_count(t) > 42 || word_count(t) >= 7) {
            return tl::unexpected(fmt::format(kLabelTooLongText, t));
        }
    }
    return {};
}

tl::expected<AppliedCorrections, std::string> apply_corrections(std::vector<std::string> words,
                                                                const std::vector<CorrectionDto>& corrections) {
    const std::uint64_t n = words.size();
    std::set<std::uint64_t> seen;
    for (const auto& c : corrections) {
        if (c.indice >= n) {
            return tl::unexpected(fmt::format(kCorrectionWordMissingText, word_number(c.indice), n));
        }
        // insert reports false for a position already seen, so a second change to a word is
        // refused even when both texts are equal.
        if (!seen.insert(c.indice).second) {
            return tl::unexpected(fmt::format(kTwoCorrectionsText, word_number(c.indice)));
        }
        auto t = text::trim_unicode_space(c.texto);
        if (t.empty()) {
            return tl::unexpected(fmt::format(kEmptyCorrectionText, word_number(c.indice)));
        }
        // The outer spaces are already gone, so a space found here lies inside the text and would
        // make two words out of one set of times.
        if (has_space(t)) {
            return tl::unexpected(fmt::format(kSplittingCorrectionText, c.texto, word_number(c.indice)));
        }
    }
    AppliedCorrections out;
    for (const auto& c : corrections) {
        auto t = text::trim_unicode_space(c.texto);
        auto& w = words[static_cast<std::size_t>(c.indice)];
        // A proposal equal to the current word is not counted, so cambiadas holds the real changes
        // only. The current word is compared untrimmed: " hola" corrected to "hola" is a change.
        if (w == t) continue;
        w = std::string(t);
        ++out.cambiadas;
    }
    out.palabras = std::move(words);
    return out;
}

}  // namespace cvt::assistant
