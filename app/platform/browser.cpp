#include "platform/browser.h"

#include <thread>

#include "platform/job.h"

namespace cvt::platform {

tl::expected<void, std::string> open_in_browser(const std::string& url) {
    // One argument, never a shell string; callers hand over http(s) addresses
    // only, so the address can never be read as an option or a local file.
    auto job = Job::start({.program = "xdg-open",
                           .args = {url},
                           .bound = TimeBound(kBrowserOpenerBound, TimeBound::Reach::ChildAlone),
                           .out = JobOutput::null(),
                           .err = JobOutput::null()});
    if (!job) return tl::unexpected(job.error());
    // Not waited for by the caller, but reaped: nothing else here reaps orphans.
    std::thread([j = std::move(*job)]() mutable { (void)j.wait(); }).detach();
    return {};
}

}  // namespace cvt::platform
