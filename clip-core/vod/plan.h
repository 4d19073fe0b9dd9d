#pragma once
// Before a broadcast is downloaded: does the record name one broadcast
// consistently, how large will the recording be, and does the chosen folder's
// drive hold it with a margin. The drive is asked through the caller's
// functions, so the arithmetic stays testable without one.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json/read.h"
#include "twitch/streams.h"

namespace cvt::vod {

// The margin kept free beside the recording's estimate.
// A quality outside the offered list.
inline constexpr std::string_view kUnknownQualityText = "Calidad de VOD desconocida.";

inline constexpr std::uint64_t kReserveBytes = 536870912;  // 512 MiB

struct VodDownloadPlan {
    std::string video_id;
    std::string destination;
    std::string quality;
    std::uint64_t estimated_bytes = 0;
    std::uint64_t required_bytes = 0;
    std::uint64_t available_bytes = 0;
    bool operator==(const VodDownloadPlan&) const = default;
};

// The id is one or more ASCII digits and the page address names that same
// broadcast; else the user's sentence.
tl::expected<void, std::string> check_vod_identity(const twitch::StreamInfo& stream);

// The quality's assumed bit rate times the duration, in bytes; the product
// saturates before the division. 0 ms (unknown length) estimates 0.
tl::expected<std::uint64_t, std::string> estimate_vod_bytes(std::uint64_t duration_ms, std::string_view quality);

// What the planner asks of the system.
struct DriveQuestions {
    std::function<bool(const std::string& folder)> folder_exists;
    // Bytes free to this user on the folder's drive, or the user's sentence.
    std::function<tl::expected<std::uint64_t, std::string>(const std::string& folder)> free_space;
};

// Identity, then the folder, then the quality, then the drive; the first
// failure is the answer. Nothing is created or reserved.
tl::expected<VodDownloadPlan, std::string> plan_vod_download(const twitch::StreamInfo& stream,
                                                             const std::string& destination, const std::string& quality,
                                                             const DriveQuestions& drive);

}  // namespace cvt::vod

namespace cvt::json {

template <>
struct Record<vod::VodDownloadPlan> {
    static constexpr std::string_view name = "VodDownloadPlan";
    static const auto& fields() {
        using R = vod::VodDownloadPlan;
        static const auto f =
            std::make_tuple(field("video_id", &R::video_id), field("destination", &R::destination),
                            field("quality", &R::quality), field("estimated_bytes", &R::estimated_bytes),
                            field("required_bytes", &R::required_bytes), field("available_bytes", &R::available_bytes));
        return f;
    }
};

}  // namespace cvt::json
