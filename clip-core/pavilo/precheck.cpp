/*
 * Judges an exported clip by rules tried in a fixed order, where the first broken one decides the
 * code and the text. The name and size rules stand alone so they can run without a probe; the full
 * verdict starts from them and goes on to duration, picture size and frame rate. An empty code is
 * what tells it that no rule has been broken so far.
 */
#include "pavilo/precheck.h"

#include <fmt/format.h>

#include "text/utf8.h"

namespace cvt::pavilo {

namespace {

bool has_control_char(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        // `next_char` moves `i` on by itself. The test needs whole characters, not bytes: "É" is
        // stored as C3 89, and 89 alone would look like a control character.
        char32_t c = text::next_char(name, i);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

}  // namespace

namespace {

PrecheckResult refusal(std::string_view code, std::string reason) {
    PrecheckResult r;
    r.code = code;
    r.reason = std::move(reason);
    return r;
}

constexpr std::string_view kInvalid = "request_invalid";
constexpr std::string_view kUnsupported = "media_unsupported";

// The reasons shown beside each code.
constexpr const char* kBadNameLengthText = "El nombre del archivo está vacío o es larguísimo.";
constexpr const char* kNameWithPathText = "El nombre del archivo no puede llevar rutas.";
constexpr const char* kNameControlCharText = "El nombre del archivo tiene caracteres que no se admiten.";
constexpr const char* kEmptyClipText = "El clip está vacío.";
constexpr std::string_view kTooLargeText =
    "El clip pesa {:.0f} MB y el Pavilo admite {} MB. Baja la calidad o acórtalo.";
constexpr const char* kNoDurationText = "El clip no dura nada.";
constexpr std::string_view kTooLongText = "El clip dura {:.1f} s y el Pavilo admite {} s.";
constexpr const char* kNotVerticalText =
    "El Pavilo solo admite 1080×1920 por ahora: un montaje horizontal todavía no se puede enviar.";
constexpr const char* kFrameRateText = "El Pavilo admite entre 23 y 60 fotogramas por segundo.";
constexpr const char* kAcceptedText = "El Pavilo lo admite.";

}  // namespace

std::optional<PrecheckResult> name_size_verdict(std::string_view name, std::uint64_t size_bytes) {
    std::optional<PrecheckResult> r;
    // The length is in bytes, so 128 letters "ñ", two bytes each, are already too long. The order
    // matters for the message: an overlong name with a slash is reported for its length. Two dots
    // in a row are refused anywhere in the name, even in "a..mp4".
    if (name.empty() || name.size() > 255) r = refusal(kInvalid, kBadNameLengthText);
    else if (name.find_first_of("/\\") != std::string_view::npos || name.find("..") != std::string_view::npos)
        r = refusal(kInvalid, kNameWithPathText);
    else if (has_control_char(name)) r = refusal(kInvalid, kNameControlCharText);
    else if (size_bytes == 0) r = refusal(kInvalid, kEmptyClipText);
    else if (size_bytes > kMaxClipBytes) {
        // The limit is counted in MiB but shown with the unit word the users know.
        r = refusal("asset_too_large", fmt::format(kTooLargeText, static_cast<double>(size_bytes) / 1'048'576.0,
                                                   kMaxClipBytes / 1'048'576));
    }
    if (r) r->size_bytes = size_bytes;
    return r;
}

PrecheckResult precheck_verdict(std::string_view name, std::uint64_t size_bytes, const ffmpeg::MediaInfo& media) {
    PrecheckResult r = name_size_verdict(name, size_bytes).value_or(PrecheckResult{});
    // The measured values are filled in before any return, so a refusal carries them too,
    // including one for the name or size.
    r.size_bytes = size_bytes;
    r.duration_ms = media.duration_ms;
    r.width = media.width;
    r.height = media.height;
    r.fps = media.fps;
    if (!r.code.empty()) return r;
    // Changes `r` itself and returns a copy; `ok` stays false, as it is set only after the last
    // rule.
    auto refuse = [&r](std::string_view code, std::string reason) {
        r.code = code;
        r.reason = std::move(reason);
        return r;
    };
    if (media.duration_ms == 0) return refuse(kInvalid, kNoDurationText);
    // Exactly 60000 ms still passes. A clip of 61500 ms is refused with "61.5 s" against the limit
    // of 60.
    if (media.duration_ms > kMaxClipDurationMs) {
        return refuse("duration_exceeded", fmt::format(kTooLongText, static_cast<double>(media.duration_ms) / 1000.0,
                                                       kMaxClipDurationMs / 1000));
    }
    if (media.width != 1080 || media.height != 1920) return refuse(kUnsupported, kNotVerticalText);
    // Both ends are allowed: 23 and 60 pass, 22 and 61 do not.
    if (media.fps < 23 || media.fps > 60) return refuse(kUnsupported, kFrameRateText);
    r.ok = true;
    r.reason = kAcceptedText;
    return r;
}

}  // namespace cvt::pavilo
