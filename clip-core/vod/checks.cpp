/*
 * Holds the judgements around a broadcast download: reading the numbers and retry notes yt-dlp
 * prints, sorting its errors by their wording, writing times, and comparing the finished file with
 * what was expected. The text readers answer with 0, false or none when a line does not fit, so
 * unknown output does no more than go unrecognised. The two file checks return none for a good
 * file and otherwise a sentence in Spanish for the user, testing the basic faults first because
 * the later comparisons depend on them.
 */
#include "vod/checks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "text/ascii.h"
#include "util/saturating.h"

namespace cvt::vod {

std::string format_section_time(std::uint64_t ms) {
    // Each part is cut from the whole, hours without a limit: 3723004 ms gives 1 hour, 2 minutes,
    // 3 seconds and 4 ms, "01:02:03.004".
    return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3'600'000, (ms / 1000 % 3600) / 60, ms / 1000 % 60, ms % 1000);
}

namespace {

// `lower` is written in lower case already.
bool iequals_ascii(std::string_view a, std::string_view lower) { return text::ascii_lower(a) == lower; }

// Roughly where the first significant digit of a plain decimal number
// ("12.5e3", "0.001") lies: positive for values of 1 and more.
long decimal_exponent(std::string_view s) {
    const std::size_t e = s.find_first_of("eE");
    const std::string_view mantissa = s.substr(0, e);
    long exp = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = s.substr(e + 1);
        const bool minus = !digits.empty() && digits[0] == '-';
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
        // Capped so that a very long exponent cannot overflow `exp`. The characters are known to
        // be digits, because from_chars has accepted the whole text before this is called.
        for (char c : digits) exp = std::min(exp * 10 + (c - '0'), 100000L);
        if (minus) exp = -exp;
    }
    const std::size_t point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const std::size_t lead = whole.find_first_not_of('0');
    // Counts the digits from the first nonzero one to the point: "12.5e3" gives 3 + 2 = 5.
    if (lead != std::string_view::npos) return exp + static_cast<long>(whole.size() - lead);
    if (point == std::string_view::npos) return exp;
    const std::string_view frac = mantissa.substr(point + 1);
    const std::size_t first = frac.find_first_not_of('0');
    // Below 1, the zeros behind the point count downwards: "0.001" has two of them and gives -2.
    // The caller looks at the sign alone, so a rough position is enough.
    return exp - static_cast<long>(first == std::string_view::npos ? frac.size() : first);
}

// A plain decimal number as a float, with an optional sign; "inf",
// "infinity" and "nan" in any case are numbers too.
std::optional<double> read_decimal(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    if (iequals_ascii(s, "inf") || iequals_ascii(s, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (iequals_ascii(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // from_chars takes no sign of its own here and no hexadecimal form.
    if (s[0] == '+' || s[0] == '-') return std::nullopt;
    double v = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // The number must fill the text: "12abc" stops early and "NA" does not start, so both are
    // refused. An out-of-range number still has its end set, which lets the next test tell it
    // apart.
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // The value is left unset then: too large is infinite, too small is
        // as good as 0, told apart by the decimal exponent.
        v = decimal_exponent(s) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

}  // namespace

std::uint64_t parse_progress_number(std::optional<std::string_view> field) {
    if (!field) return 0;
    auto v = read_decimal(*field);
    // NaN compares false with everything, so `<= 0.0` would let it through to the cast.
    if (!v || std::isnan(*v) || *v <= 0.0) return 0;
    // 2^64 is exactly representable; anything at or past it saturates.
    if (*v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    // The cast drops the fraction, "1234.9" giving 1234. It is defined because the tests above
    // leave only values that fit; a double outside the range would be undefined behaviour.
    return static_cast<std::uint64_t>(*v);
}

// The unreachable test must come before the signs: "connection refused" and "network is
// unreachable" also contain "connection" and "network" and would otherwise count as throttling.
bool is_throttling_error(bool another_attempt_left, std::string_view last_error_line) {
    if (!another_attempt_left || last_error_line.empty()) return false;
    // Fewer connections do not reach a server that refuses every one.
    if (is_unreachable_error(last_error_line)) return false;
    const std::string lower = text::ascii_lower(last_error_line);
    static constexpr std::string_view kSigns[] = {
        "403",        "429",     "too many requests", "fragment",      "timed out",
        "connection", "network", "remote end closed", "reset by peer", "unable to download video data"};
    for (auto sign : kSigns) {
        if (lower.find(sign) != std::string::npos) return true;
    }
    return false;
}

bool is_unreachable_error(std::string_view line) {
    const std::string lower = text::ascii_lower(line);
    // Compared with a lowered line, so a new sign has to be written in lower case.
    static constexpr std::string_view kSigns[] = {"connection refused",        "errno 111",
                                                  "name or service not known", "temporary failure in name resolution",
                                                  "network is unreachable",    "no route to host"};
    for (auto sign : kSigns) {
        if (lower.find(sign) != std::string::npos) return true;
    }
    return false;
}

bool is_error_line(std::string_view line) {
    while (!line.empty() && (line.front() == '\r' || line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    // The mark counts at the start of the line alone and in capitals; "ERROR:" further along is
    // part of some other message.
    return line.starts_with("ERROR:");
}

namespace {

std::optional<std::uint64_t> read_count(std::string_view s) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // An unsigned from_chars takes no sign and reports overflow, so "-1", "3x" and a number past
    // 64 bits all give none.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<RetryNote> read_retry_line(std::string_view line) {
    constexpr std::string_view kMark = ". Retrying";
    // The last mark is taken, because the error text quoted before it may hold the same words.
    const std::size_t at = line.rfind(kMark);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + kMark.size());
    RetryNote note;
    constexpr std::string_view kFragment = " fragment ";
    if (rest.starts_with(kFragment)) {
        rest.remove_prefix(kFragment.size());
        const std::size_t space = rest.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        auto n = read_count(rest.substr(0, space));
        if (!n) return std::nullopt;
        note.fragment = *n;
        // The space stays in `rest`, so that both forms, with a fragment and without, go on with
        // the same " (" test.
        rest.remove_prefix(space);
    }
    if (!rest.starts_with(" (")) return std::nullopt;
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::size_t close = rest.find(')');
    // A ")" before the "/" would make the length below wrap to a huge value. For "(2/12)" the two
    // pieces are "2" and "12".
    if (slash == std::string_view::npos || close == std::string_view::npos || close < slash) return std::nullopt;
    auto attempt = read_count(rest.substr(0, slash));
    auto attempts = read_count(rest.substr(slash + 1, close - slash - 1));
    if (!attempt || !attempts) return std::nullopt;
    note.attempt = *attempt;
    note.attempts = *attempts;
    return note;
}

std::string retry_stage(const RetryNote& note) {
    if (note.fragment == 0)
        return fmt::format("Reintentando la descarga (intento {} de {})", note.attempt, note.attempts);
    return fmt::format("Reintentando el fragmento {} (intento {} de {})", note.fragment, note.attempt, note.attempts);
}

bool is_missing_fragment_error(std::string_view error_line) {
    // Both tests heed case, and a warning or retry note that mentions a fragment fails the first.
    return is_error_line(error_line) && error_line.find("fragment") != std::string_view::npos;
}

std::string broadcast_clock(std::uint64_t ms) {
    // Part seconds are cut off: 3599999 ms shows "59:59" and 3600000 ms shows "1:00:00".
    const std::uint64_t s = ms / 1000;
    if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
    return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

std::string broadcast_clock_up(std::uint64_t ms) {
    // 61001 ms goes up to 62000 and shows "1:02", while 61000 is whole and stays "1:01". The sum
    // saturates, so a time near the largest value does not wrap to a small one.
    return broadcast_clock(ms % 1000 == 0 ? ms : util::sat_add(ms - ms % 1000, 1000));
}

std::optional<std::string> check_vod_completeness(const ffmpeg::MediaInfo& probed, std::uint64_t expected_ms,
                                                  std::uint64_t floor_ms) {
    if (probed.width == 0 || probed.height == 0) return "El VOD descargado no contiene una pista de vídeo válida.";
    if (probed.audio_tracks.empty()) return "El VOD descargado no contiene ninguna pista de audio.";
    // Comes before the unknown length is let through, so a file whose own duration cannot be read
    // is refused even when there is nothing to compare it with.
    if (probed.duration_ms == 0) return "No se pudo comprobar la duración del VOD descargado.";
    if (expected_ms == 0) return std::nullopt;
    // For an hour, 3600000 ms, 5 % is 180000 ms; for short recordings the floor is the larger and
    // decides.
    std::uint64_t tolerance = std::max(expected_ms / 20, floor_ms);
    // Subtracted the larger way round, as unsigned values would wrap.
    std::uint64_t diff =
        probed.duration_ms > expected_ms ? probed.duration_ms - expected_ms : expected_ms - probed.duration_ms;
    if (diff <= tolerance) return std::nullopt;
    return fmt::format("El VOD parece incompleto: Twitch indica {:.1f} min y el archivo contiene {:.1f} min.",
                       static_cast<double>(expected_ms) / 60000.0, static_cast<double>(probed.duration_ms) / 60000.0);
}

std::optional<std::string> check_stretch_file(const std::optional<mp4::VideoTiming>& file, const StretchMedia& carried,
                                              std::uint64_t origin_ms) {
    constexpr const char* kNotSaved = " No se guardó el tramo.";
    // Multiplied before dividing, so that fractions of a second survive the whole-number division.
    const auto us = [](std::uint64_t ticks) { return static_cast<std::int64_t>(ticks * 1'000'000 / kTicksPerSecond); };
    const auto at = [&](std::uint64_t from_start_us) {
        return broadcast_clock(util::sat_add(origin_ms, from_start_us / 1000));
    };
    if (!file || file->frames == 0) return std::string("El tramo descargado no contiene vídeo.") + kNotSaved;
    // Tests that a position is present, not its value: a stall at 0 counts too.
    if (file->stalled_at_us)
        return fmt::format("El tiempo del vídeo del tramo descargado no avanza en {}.", at(*file->stalled_at_us)) +
               kNotSaved;
    // The average length of a frame, with 0 frames kept out of the division. 600 frames over 10 s
    // give 16666 µs, and so a `room` of 35332 µs.
    const std::int64_t frame =
        carried.frames() == 0 ? 0 : us(carried.span()) / static_cast<std::int64_t>(carried.frames());
    // Times written to the millisecond on either side.
    const std::int64_t room = 2 * frame + 2000;
    const auto largest = static_cast<std::int64_t>(file->largest_step_us);
    // Measured against the segments' own largest step, so a gap the broadcast itself had passes.
    // The step includes the frame before the hole, hence one frame is taken off the length shown
    // and added to the position.
    if (largest > us(carried.largest_step()) + room)
        return fmt::format("Al tramo descargado le faltan {:.1f} s de vídeo en {}, que el directo sí tiene.",
                           static_cast<double>(largest - frame) / 1e6,
                           at(file->largest_step_at_us + static_cast<std::uint64_t>(frame))) +
               kNotSaved;
    const auto span = static_cast<std::int64_t>(file->span_us);
    // Written as a sum because subtracting 2 from a small unsigned count would wrap. Up to two
    // frames may be missing; extra frames are caught by the span alone.
    if (file->frames + 2 < carried.frames() || std::abs(span - us(carried.span())) > room)
        return fmt::format("El tramo descargado tiene {:.1f} s de vídeo y sus segmentos traían {:.1f} s.",
                           static_cast<double>(span) / 1e6, static_cast<double>(us(carried.span())) / 1e6) +
               kNotSaved;
    return std::nullopt;
}

}  // namespace cvt::vod
