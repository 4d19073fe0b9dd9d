#pragma once
// The speech models the editor can download: where from, how big, and the
// digest the downloaded file must have before it is installed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace cvt::whisper {

struct SpeechModel {
    std::string_view id;
    std::string_view label;        // shown to the user
    std::string_view file;         // ggml-*.bin
    std::string_view url;          // download address
    std::string_view sha256;       // 64 lower-case hex digits
    std::string_view description;  // what the model is good for (Spanish)
    std::uint64_t size_bytes = 0;  // exact size of the file
};

// Folder of the pinned model repository; a row's address is this folder
// followed by its file name. CORVANTA_WHISPER_URL replaces the folder.
inline constexpr std::string_view kModelBaseUrl =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/";

inline constexpr std::array<SpeechModel, 2> SPEECH_MODELS{{
    {"base", "Base", "ggml-base.bin",
     "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-base.bin",
     "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe",
     "Rápido. Se equivoca al hablar deprisa o al mezclar idiomas.", 147951465},
    {"small", "Small", "ggml-small.bin",
     "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-small.bin",
     "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b",
     "Acierta bastante más. Tarda unas dos veces y media lo que dura el audio.", 487601967},
}};

const SpeechModel& default_speech_model();
// The row whose id is byte-for-byte equal, or null.
const SpeechModel* speech_model_by_id(std::string_view id);
// An absent or empty id gives the default row; an unknown one fails with
// "No conozco el modelo de transcripcion «{id}»".
tl::expected<const SpeechModel*, std::string> resolve_speech_model(const std::optional<std::string>& id);

// size_bytes in whole MiB (rounded down): 141 for base, 465 for small.
std::uint64_t size_mib(const SpeechModel& m);

// Where a download is written before it is checked: the file name with its
// "bin" extension replaced by "bin.part" (ggml-base.bin.part).
std::string part_file_name(std::string_view file);

// False exactly when the text is 64 hexadecimal digits (either case).
bool not_sha256_hex(std::string_view text);

// The answer of whisper_models: one object per row, in catalogue order, keys
// id, instalado, mib, nombre, porDefecto, sirve_para. `installed(file)` says
// whether a row's file is present.
template <class Installed>
std::string models_json(Installed&& installed);

std::string models_json_from_flags(const std::array<bool, SPEECH_MODELS.size()>& installed);

template <class Installed>
std::string models_json(Installed&& installed) {
    std::array<bool, SPEECH_MODELS.size()> flags{};
    for (std::size_t i = 0; i < SPEECH_MODELS.size(); ++i) flags[i] = installed(SPEECH_MODELS[i].file);
    return models_json_from_flags(flags);
}

}  // namespace cvt::whisper
