#include "whisper/catalogue.h"

#include "json/writer.h"

namespace cvt::whisper {

static_assert(SPEECH_MODELS[0].id == "base", "the default model leads the catalogue");

const SpeechModel& default_speech_model() { return SPEECH_MODELS[0]; }

const SpeechModel* speech_model_by_id(std::string_view id) {
    for (const auto& m : SPEECH_MODELS)
        if (m.id == id) return &m;
    return nullptr;
}

tl::expected<const SpeechModel*, std::string> resolve_speech_model(const std::optional<std::string>& id) {
    if (!id || id->empty()) return &default_speech_model();
    if (const SpeechModel* m = speech_model_by_id(*id)) return m;
    return tl::unexpected("No conozco el modelo de transcripcion «" + *id + "»");
}

std::uint64_t size_mib(const SpeechModel& m) { return m.size_bytes / (1024 * 1024); }

std::string part_file_name(std::string_view file) {
    std::string out(file);
    constexpr std::string_view kExt = ".bin";
    if (out.size() >= kExt.size() && out.compare(out.size() - kExt.size(), kExt.size(), kExt) == 0)
        return out + ".part";
    // Every catalogue file ends in ".bin"; anything else still gets a name of
    // its own beside the destination.
    return out + ".bin.part";
}

bool not_sha256_hex(std::string_view text) {
    if (text.size() != 64) return true;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return true;
    }
    return false;
}

std::string models_json_from_flags(const std::array<bool, SPEECH_MODELS.size()>& installed) {
    json::Writer w;
    w.begin_array();
    for (std::size_t i = 0; i < SPEECH_MODELS.size(); ++i) {
        const SpeechModel& m = SPEECH_MODELS[i];
        w.begin_object();
        w.key("id");
        w.string(m.id);
        w.key("instalado");
        w.boolean(installed[i]);
        w.key("mib");
        w.u64(size_mib(m));
        w.key("nombre");
        w.string(m.label);
        w.key("porDefecto");
        w.boolean(&m == &default_speech_model());
        w.key("sirve_para");
        w.string(m.description);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

}  // namespace cvt::whisper
