#pragma once
// The main source's frames around an export's cuts, asked of ffprobe, so
// that the export cuts where the paused preview shows each cut.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "output/frames.h"
#include "platform/child_ref.h"

namespace cvt::app::media {

// The frames of the video at `path` around each time (ms); empty when
// ffprobe is missing, fails, or the file gives no times: the export then
// cuts at the times as given. ffprobe reads packet headers only, with no
// bound in time (local work that ends with its input); `share` is the
// export's cancel slot.
output::FrameTimes probe_frame_times(const std::string& path, const std::vector<std::uint64_t>& times_ms,
                                     const std::function<void(std::optional<platform::ChildRef>)>& share);

}  // namespace cvt::app::media
