/*
 * Looks up speech models in the fixed SPEECH_MODELS table, names their partial files, checks the
 * form of a checksum text and writes the model listing as JSON. Lookups return pointers into that
 * table, so callers own nothing. The listing joins the table with installed flags supplied by the
 * caller.
 */
#include "whisper/catalogue.h"

#include "json/read.h"

namespace cvt::whisper {

namespace {

// One model as the models listing shows it, keys in sorted order.
struct ModelRow {
    // The text fields are views, so a row must not outlive the strings it was filled from.
    std::string_view id;
    bool installed = false;
    std::uint64_t mib = 0;
    std::string_view label;
    bool is_default = false;
    std::string_view good_for;
};

}  // namespace

}  // namespace cvt::whisper

namespace cvt::json {

template <>
struct Record<whisper::ModelRow> {
    static constexpr std::string_view name = "ModelRow";
    static const auto& fields() {
        using R = whisper::ModelRow;
        // These strings are the JSON keys; renaming one changes the output for whoever reads it.
        static const auto f = std::make_tuple(field("id", &R::id), field("instalado", &R::installed),
                                              field("mib", &R::mib), field("nombre", &R::label),
                                              field("porDefecto", &R::is_default), field("sirve_para", &R::good_for));
        return f;
    }
};

}  // namespace cvt::json

namespace cvt::whisper {

// The default is taken by position, so a reordered table stops the build here.
static_assert(SPEECH_MODELS[0].id == "base", "the default model leads the catalogue");

const SpeechModel& default_speech_model() { return SPEECH_MODELS[0]; }

const SpeechModel* speech_model_by_id(std::string_view id) {
    for (const auto& m : SPEECH_MODELS)
        if (m.id == id) return &m;
    return nullptr;
}

tl::expected<const SpeechModel*, std::string> resolve_speech_model(const std::optional<std::string>& id) {
    // An empty id means the same as none. On success the pointer is never null.
    if (!id || id->empty()) return &default_speech_model();
    if (const SpeechModel* m = speech_model_by_id(*id)) return m;
    return tl::unexpected("No conozco el modelo de transcripcion «" + *id + "»");
}

// Rounds down to whole MiB.
std::uint64_t size_mib(const SpeechModel& m) { return m.size_bytes / (1024 * 1024); }

std::string part_file_name(std::string_view file) {
    std::string out(file);
    constexpr std::string_view kExt = ".bin";
    // The length test must come first, or the subtraction would wrap for short names. Both "a.bin"
    // and "a" give "a.bin.part".
    if (out.size() >= kExt.size() && out.compare(out.size() - kExt.size(), kExt.size(), kExt) == 0)
        return out + ".part";
    // Every catalogue file ends in ".bin"; anything else still gets a name of
    // its own beside the destination.
    return out + ".bin.part";
}

// True means the text is not a digest; either letter case is accepted.
bool not_sha256_hex(std::string_view text) {
    if (text.size() != 64) return true;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return true;
    }
    return false;
}

// Flags are matched by position, so installed must follow the order of SPEECH_MODELS.
std::string models_json_from_flags(const std::array<bool, SPEECH_MODELS.size()>& installed) {
    std::vector<ModelRow> rows;
    rows.reserve(SPEECH_MODELS.size());
    for (std::size_t i = 0; i < SPEECH_MODELS.size(); ++i) {
        const SpeechModel& m = SPEECH_MODELS[i];
        // The default is recognised by address, so m must stay a reference; a copy would never
        // match.
        rows.push_back({m.id, installed[i], size_mib(m), m.label, &m == &default_speech_model(), m.description});
    }
    return json::to_json(rows);
}

}  // namespace cvt::whisper
