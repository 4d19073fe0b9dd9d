#pragma once
// The room left on a folder's drive.

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

namespace cvt::platform {

// Bytes of the folder's file system that this user may still fill (blocks
// available to unprivileged users, so reserved blocks and quotas count).
tl::expected<std::uint64_t, std::string> free_disk_space(const std::string& folder);

}  // namespace cvt::platform
