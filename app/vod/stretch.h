#pragma once
// A stretch of a broadcast fetched by the editor itself: the media
// playlist, then each segment of the fetched span through curl, several at
// once, each into a file of its own in the download's run folder. Only
// addresses over https, or plain http at the playlist's own place, are
// fetched: any other refuses the stretch before a request. A segment
// has arrived only when its answer was 200, curl read its body whole (as
// long as its Content-Length, or a chunked body that ended with its last
// chunk), it is whole in the framing expected of it, MPEG-TS packets or
// ISO boxes (a service may announce fewer bytes than the segment has, or
// answer 200 with a web page), and it carries what its playlist entry says:
// a picture, for no longer than announced, going on from the segment before
// it (a body of the wrong content comes in the right framing too). A
// segment that fails is asked again on its own; a
// request that sends nothing for the stall bound is given up and asked again. The
// segments that arrived around the asked part are joined by FFmpeg copying
// the streams, so the file's span is the playlist's span of those segments;
// what they carried is told with the file, which must hold as much.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <tl/expected.hpp>

#include "states.h"
#include "vod/download_steps.h"
#include "vod/segment_media.h"

namespace cvt::app::vod {

// How often a segment is asked for before it counts as lost.
inline constexpr unsigned kSegmentTries = 4;

struct StretchRequest {
    std::string playlist_url;  // may be signed: it goes to curl on standard input only
    cvt::vod::VodRange fetched;
    std::uint64_t asked_from = 0;
    std::uint64_t asked_to = 0;
    unsigned connections = 1;
    std::filesystem::path work;  // the run folder: segments and the joined file
};

struct StretchProgress {
    double percent = 0;  // never less than the last one told, below 100
    // The segments' bytes so far, as they arrive.
    std::uint64_t downloaded = 0;
    // The sizes of those that arrived whole and, for the others, the mean
    // of the sizes known and announced; 0 while none is.
    std::uint64_t total = 0;
};

struct StretchHooks {
    // Its cancel ends every request at once, in every phase, and FFmpeg
    // joining the file (a child of the download's slot).
    VodDownloadState& st;
    // Told from the calling thread about twice a second.
    std::function<void(const StretchProgress&)> progress;
    // Asked as often: true stops the download (the drive is filling up).
    std::function<bool()> low_space;
    // Told from the calling thread when a segment is asked for again
    // ("Reintentando el fragmento 3 (intento 2 de 4)"), and once the last
    // byte is in, as the file is joined and then checked.
    std::function<void(const std::string& stage)> stage;
};

struct FetchedStretch {
    std::filesystem::path file;  // in the run folder
    cvt::vod::VodRange kept;     // the span of broadcast time it holds
    // What its segments carried, which the file must hold too.
    cvt::vod::StretchMedia media;
};

struct StretchFailure {
    enum class Kind { failed, cancelled, space } kind = Kind::failed;
    std::string text;  // the user's sentence, for `failed`
};

tl::expected<FetchedStretch, StretchFailure> fetch_stretch(const StretchRequest& req, const StretchHooks& hooks);

}  // namespace cvt::app::vod
