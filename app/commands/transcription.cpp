#include <cstdint>
#include <string>
#include <vector>

#include "captions/ass.h"
#include "captions/cues.h"
#include "commands.h"
#include "opaque.h"
#include "project/dto.h"
#include "whisper/catalogue.h"
#include "whisper/models.h"
#include "whisper/transcribe.h"

namespace cvt::app::cmd {

Answer whisper_models(App& app, const Args&) {
    return cvt::whisper::models_json(
        [&](std::string_view file) { return whisper::find_installed_model(app, file).has_value(); });
}

// Answers once the model is installed, as the page awaits it before
// transcribing; it runs on a worker of its own, so other commands answer
// meanwhile, and curl's connect timeout and low-speed limit end a stalled
// transfer.
Answer download_whisper_model(App& app, const Args& args) {
    auto model = args.opt<std::string>("model");
    auto path = whisper::download_whisper_model_body(app, model);
    if (!path) return reject(path.error());
    return ok(path->string());
}

Answer transcribe_clip(App& app, const Args& args) {
    auto source = args.get<std::string>("sourcePath");
    auto language = args.get<std::string>("language");
    auto model = args.opt<std::string>("model");
    auto t = whisper::transcribe_clip_body(app, source, language, model);
    if (!t) return reject(t.error().text);
    return cvt::whisper::transcription_json(*t);
}

Answer caption_cues(App&, const Args& args) {
    auto words = args.get<std::vector<captions::CaptionWordDto>>("words");
    auto grouping = args.opt<captions::CaptionGroupingDto>("grouping");
    std::vector<project::TranscriptWord> transcript;
    transcript.reserve(words.size());
    for (auto& w : words) transcript.push_back({std::move(w.text), w.start_ms, w.end_ms});
    return Answer(captions::cues_json(captions::group_words(transcript, captions::clamp_caption_options(grouping))));
}

Answer caption_style_default(App&, const Args& args) {
    (void)args;
    return Answer(captions::write_caption_style(captions::default_caption_style()));
}

}  // namespace cvt::app::cmd
