#include <cstdint>
#include <string>
#include <vector>

#include "captions/ass.h"
#include "captions/cues.h"
#include "commands.h"
#include "opaque.h"
#include "project/dto.h"

namespace cvt::app::cmd {

Answer whisper_models(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer download_whisper_model(App&, const Args& args) {
    (void)args.opt<std::string>("model");
    return pending();
}

Answer transcribe_clip(App&, const Args& args) {
    (void)args.get<std::string>("sourcePath");
    (void)args.get<std::string>("language");
    (void)args.opt<std::string>("model");
    return pending();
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
