#pragma once
// One broadcast download at a time, and its cancellation from the front end
// or from a batch while yt-dlp runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "states.h"

namespace cvt::app::vod {

// Holds the state's `running` flag for one download and gives it back on
// every way out. Taking it clears a cancellation left from before, unless
// the page cancelled after asking for this download (`order`: Args::order of
// the page's call; 0 for a batch's stretch, which the page never cancels).
class DownloadTurn {
public:
    static std::optional<DownloadTurn> take(app::VodDownloadState& st, std::uint64_t order = 0);
    DownloadTurn(DownloadTurn&& o) noexcept : st_(o.st_) { o.st_ = nullptr; }
    DownloadTurn& operator=(DownloadTurn&&) = delete;
    DownloadTurn(const DownloadTurn&) = delete;
    ~DownloadTurn();

private:
    explicit DownloadTurn(app::VodDownloadState* st) : st_(st) {}
    app::VodDownloadState* st_;
};

// True when a download was running: its cancel flag is set and its yt-dlp
// (with everything yt-dlp started) is killed while the slot is locked, so the
// download cannot take the child out in between. False changes nothing.
// `order` is the page's cancel call's Args::order: downloads the page asked
// for before it and that have not taken their turn yet are cancelled when
// they do. 0 (a batch's cancel) marks nothing.
bool cancel_vod_download(app::VodDownloadState& st, std::uint64_t order = 0);

// The same for the audio-only downloads running now; true when there were
// any. The page's cancel ends them as well, a batch's never.
bool cancel_audio_downloads(app::VodDownloadState& st, std::uint64_t order);

// What a cancel finds of the download's children: `share` for
// platform::CaptureLimits, a child killed at once when the cancel came first.
std::function<void(std::optional<platform::ChildRef>)> share_child(app::VodDownloadState& st);

// An audio-only download's place among those a cancel ends, held for its
// whole run.
class AudioTurn {
public:
    // Cancelled from the start when the page cancelled after asking for it
    // (`order` as for DownloadTurn::take).
    AudioTurn(app::VodDownloadState& st, std::uint64_t order);
    ~AudioTurn();
    AudioTurn(const AudioTurn&) = delete;
    AudioTurn& operator=(const AudioTurn&) = delete;

    // The running child, or none before it is reaped.
    void share(std::optional<platform::ChildRef> child);
    std::function<void(std::optional<platform::ChildRef>)> sharer() {
        return [this](std::optional<platform::ChildRef> c) { share(c); };
    }
    bool cancelled();

private:
    app::VodDownloadState& st_;
    app::AudioRunSlot slot_;
};

// The last error line ("ERROR: …") yt-dlp wrote to its error output, read
// after the reader has been joined: the warnings around it are not its reason.
struct LastLine {
    std::mutex m;
    std::string line;
    std::string get() {
        std::lock_guard lk(m);
        return line;
    }
};

// Drains the error stream on a thread of its own, keeping in `last` each
// error line, as written, and handing every line to `also` when given. A
// line that is not UTF-8 ends what is kept, but the stream is read to its end
// so the child never stalls on a full pipe. No stream: nothing runs.
platform::PipeDrain last_line_reader(platform::UniqueFd err, std::shared_ptr<LastLine> last,
                                     std::function<void(std::string_view)> also = {});

}  // namespace cvt::app::vod
