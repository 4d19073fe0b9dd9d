#include "vod/download_state.h"

#include "platform/child_ref.h"

namespace cvt::app::vod {

std::optional<DownloadTurn> DownloadTurn::take(app::VodDownloadState& st) {
    bool expected = false;
    if (!st.running.compare_exchange_strong(expected, true)) return std::nullopt;
    st.cancel.store(false);
    return DownloadTurn(&st);
}

DownloadTurn::~DownloadTurn() {
    if (st_) st_->running.store(false);
}

bool cancel_vod_download(app::VodDownloadState& st) {
    if (!st.running.load()) return false;
    // The flag goes first: a download between two children finds it at its
    // next check even when there is nothing to kill now.
    st.cancel.store(true);
    std::lock_guard lk(st.child_m);
    if (st.child) platform::kill_process_tree(st.child->pid);
    return true;
}

platform::PipeDrain last_line_reader(platform::UniqueFd err, std::shared_ptr<LastLine> last) {
    if (!err) return platform::PipeDrain();
    return platform::PipeDrain::each_line(std::move(err), [last = std::move(last)](std::string_view line) {
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
        bool all_blank = true;
        for (char c : line) {
            if (!blank(c)) {
                all_blank = false;
                break;
            }
        }
        if (all_blank) return;
        std::lock_guard lk(last->m);
        last->line.assign(line);
    });
}

}  // namespace cvt::app::vod
