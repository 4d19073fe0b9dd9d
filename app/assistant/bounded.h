#pragma once
// Runs of the AI tools and of winget that may not hold a thread for ever: a
// tool waiting for a sign-in, or printing without end, is ended with its whole
// process group once its time is up.

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/job.h"

namespace cvt::app::assistant {

using Bound = std::chrono::steady_clock::duration;

// Where a run can be stopped from another thread: the running child, and
// whether a stop came (a stop before the start ends the child at once).
struct StopSlot {
    std::mutex m;
    std::optional<platform::ChildRef> child;
    bool stopped = false;
    // Ends the running child's whole process group; true when one ran.
    bool stop();
};

struct BoundedRun {
    std::optional<platform::ExitStatus> status;  // none: ended at its bound or stopped
    bool stopped = false;                        // ended through its StopSlot
    std::string out;
    std::string err;
    bool out_overflowed = false;  // standard output came past the cap
    // Writing the input failed (the system's text); the child was ended then.
    std::optional<std::string> write_error;
    // Waiting for its end failed (the system's text).
    std::optional<std::string> wait_error;
};

struct BoundedRunOptions {
    Bound bound{};
    std::optional<std::string> stdin_data;  // written, then closed; else /dev/null
    bool capture_stderr = true;
    std::size_t cap = std::numeric_limits<std::size_t>::max();  // bytes kept of each output
    std::shared_ptr<StopSlot> stop;                             // none: only the bound ends it early
};

// Runs a program to its end or to its bound, whichever comes first. Fails
// only when it cannot be started (the system's text).
tl::expected<BoundedRun, std::string> run_bounded(const std::string& program, const std::vector<std::string>& args,
                                                  const BoundedRunOptions& opts);

}  // namespace cvt::app::assistant
