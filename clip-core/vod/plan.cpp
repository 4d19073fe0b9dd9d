/*
 * Decides whether a broadcast can be downloaded into a folder. plan_vod_download runs its checks
 * in a fixed order and passes on the sentence of the first that fails; on success it returns the
 * figures it compared. The size is an estimate from quality and duration, and the folder and its
 * free space are learnt only through the caller's DriveQuestions.
 */
#include "vod/plan.h"

#include <optional>
#include <variant>

#include <fmt/format.h>

#include "twitch/link.h"
#include "util/saturating.h"
#include "vod/metadata_file.h"

namespace cvt::vod {

namespace {

std::optional<std::uint64_t> bits_per_second(std::string_view quality) {
    if (quality == "original") return 16000000;
    if (quality == "1080") return 10000000;
    if (quality == "720") return 6000000;
    return std::nullopt;
}

}  // namespace

tl::expected<void, std::string> check_vod_identity(const twitch::StreamInfo& stream) {
    if (!is_broadcast_id(stream.id))
        return tl::unexpected(std::string("El VOD no tiene un identificador válido de Twitch."));
    auto link = twitch::parse_twitch_link(stream.url);
    // Null both when the address does not parse and when it names something other than a
    // broadcast, so one test covers both.
    const auto* vod = link ? std::get_if<twitch::Vod>(&*link) : nullptr;
    if (!vod || vod->id != stream.id)
        return tl::unexpected(std::string("La URL y el identificador del VOD no corresponden al mismo directo."));
    return {};
}

tl::expected<std::uint64_t, std::string> estimate_vod_bytes(std::uint64_t duration_ms, std::string_view quality) {
    auto rate = bits_per_second(quality);
    if (!rate) return tl::unexpected(std::string(kUnknownQualityText));
    const std::uint64_t bits_ms = util::sat_mul(duration_ms, *rate);
    // Rate times milliseconds is 1000 times too large, and 8 bits make a byte. One hour at "720"
    // is 3600000 * 6000000 / 8000 = 2700000000 bytes.
    return bits_ms / 8000;
}

tl::expected<VodDownloadPlan, std::string> plan_vod_download(const twitch::StreamInfo& stream,
                                                             const std::string& destination, const std::string& quality,
                                                             const DriveQuestions& drive) {
    if (auto id = check_vod_identity(stream); !id) return tl::unexpected(id.error());
    if (!drive.folder_exists(destination)) return tl::unexpected(std::string("La carpeta elegida no existe."));
    auto estimated = estimate_vod_bytes(stream.duration_ms, quality);
    if (!estimated) return tl::unexpected(estimated.error());
    auto available = drive.free_space(destination);
    if (!available) return tl::unexpected(available.error());
    // Saturates so that a huge estimate cannot wrap round to a small need. Exactly enough space
    // passes the test below.
    const std::uint64_t required = util::sat_add(*estimated, kReserveBytes);
    if (*available < required) {
        constexpr double kGiB = 1073741824.0;
        return tl::unexpected(fmt::format("No hay espacio suficiente: se reservan {:.1f} GB y quedan {:.1f} GB.",
                                          static_cast<double>(required) / kGiB,
                                          static_cast<double>(*available) / kGiB));
    }
    return VodDownloadPlan{stream.id, destination, quality, *estimated, required, *available};
}

}  // namespace cvt::vod
