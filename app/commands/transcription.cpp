#include <cstdint>
#include <string>
#include <vector>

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
    (void)args.get<std::vector<Opaque<"CaptionWordDto">>>("words");
    (void)args.opt<Opaque<"CaptionGroupingDto">>("grouping");
    return pending();
}

Answer caption_style_default(App&, const Args& args) {
    (void)args;
    return pending();
}

}  // namespace cvt::app::cmd
