/*
 * Lets a cancel on one thread stop a download running on another. Running downloads publish their
 * current child process in the shared state under `child_m`; a cancel takes the same lock, sets a
 * flag and kills what is published. A cancel also leaves its order number behind, so a download
 * asked for earlier but starting later begins cancelled.
 */
#include "vod/download_state.h"

#include <algorithm>
#include <vector>

#include "platform/child_ref.h"
#include "vod/checks.h"

namespace cvt::app::vod {

std::optional<DownloadTurn> DownloadTurn::take(app::VodDownloadState& st, std::uint64_t order) {
    // Under the lock a cancel takes too: one that comes while the turn is
    // taken either finds it running, or finds it free and marks the order.
    std::lock_guard lk(st.child_m);
    if (st.running.load()) return std::nullopt;
    // After a cancel of order 7, a download of order 5 starts cancelled and one of order 9 starts
    // with the flag cleared. Order 0 is exempt.
    st.cancel.store(order != 0 && order <= st.downloads_cancelled_through);
    st.running.store(true);
    return DownloadTurn(&st);
}

DownloadTurn::~DownloadTurn() {
    // A moved-from turn holds null, so handing the turn out of `take` does not free the flag
    // early.
    if (st_) st_->running.store(false);
}

bool cancel_vod_download(app::VodDownloadState& st, std::uint64_t order) {
    std::lock_guard lk(st.child_m);
    // The mark only rises: a cancel with a lower order, or 0, cannot revive downloads already
    // covered.
    st.downloads_cancelled_through = std::max(st.downloads_cancelled_through, order);
    if (!st.running.load()) return false;
    // The flag as well as the kill: a download between two children finds it
    // at its next check even when there is nothing to kill now.
    st.cancel.store(true);
    if (st.child) platform::kill_process_tree(st.child->pid);
    return true;
}

bool cancel_audio_downloads(app::VodDownloadState& st, std::uint64_t order) {
    std::lock_guard lk(st.child_m);
    st.audio_cancelled_through = std::max(st.audio_cancelled_through, order);
    for (auto* audio : st.audio_runs) {
        audio->cancelled = true;
        if (audio->child) platform::kill_process_tree(audio->child->pid);
    }
    return !st.audio_runs.empty();
}

std::function<void(std::optional<platform::ChildRef>)> share_child(app::VodDownloadState& st) {
    return [&st](std::optional<platform::ChildRef> child) {
        std::lock_guard lk(st.child_m);
        st.child = child;
        // A cancel that came before this child was published found nothing to kill, so the kill
        // happens here.
        if (child && st.cancel.load()) platform::kill_process_tree(child->pid);
    };
}

AudioTurn::AudioTurn(app::VodDownloadState& st, std::uint64_t order) : st_(st) {
    std::lock_guard lk(st_.child_m);
    slot_.cancelled = order != 0 && order <= st_.audio_cancelled_through;
    // The list holds a pointer into this object, which is why it cannot be copied and must leave
    // the list before it dies.
    st_.audio_runs.push_back(&slot_);
}

AudioTurn::~AudioTurn() {
    std::lock_guard lk(st_.child_m);
    std::erase(st_.audio_runs, &slot_);
}

void AudioTurn::share(std::optional<platform::ChildRef> child) {
    std::lock_guard lk(st_.child_m);
    slot_.child = child;
    if (child && slot_.cancelled) platform::kill_process_tree(child->pid);
}

bool AudioTurn::cancelled() {
    std::lock_guard lk(st_.child_m);
    return slot_.cancelled;
}

platform::PipeDrain last_line_reader(platform::UniqueFd err, std::shared_ptr<LastLine> last,
                                     std::function<void(std::string_view)> also) {
    if (!err) return platform::PipeDrain();
    return platform::PipeDrain::each_line(std::move(err),
                                          [last = std::move(last), also = std::move(also)](std::string_view line) {
                                              // `also` runs before the error filter and outside
                                              // the lock.
                                              if (also) also(line);
                                              if (!cvt::vod::is_error_line(line)) return;
                                              std::lock_guard lk(last->m);
                                              last->line.assign(line);
                                          });
}

}  // namespace cvt::app::vod
