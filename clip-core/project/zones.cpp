/*
 * Turns each platform's fractional zones into pixel boxes for a given canvas, intersects them with
 * the placed pictures and reports the overlaps as sorted rows. platform_overlaps settles the
 * platform name first, so an unknown one is refused before the project is converted. One picture
 * can give a row for several zones. The writers hand the zones and rows to json::to_json, with the
 * fields listed by the Record specialisations in the header.
 */
#include "project/zones.h"

#include <algorithm>

#include "json/writer.h"
#include "project/placement.h"
#include "project/geometry.h"
#include "project/model.h"

namespace cvt::project {

std::optional<Platform> read_platform(std::string_view text) {
    if (text == "tiktok") return Platform::Tiktok;
    if (text == "shorts") return Platform::Shorts;
    return std::nullopt;
}

const std::vector<PlatformZone>& platform_zones(Platform p) {
    // Built once on first use and kept for the whole run, so the returned reference never dangles.
    static const std::vector<PlatformZone> tiktok{
        {"top", "Buscador y pestañas", 0.0f, 0.0f, 1.0f, 0.08f, false},
        {"rail", "Botonera (me gusta, comentarios, compartir)", 0.82f, 0.38f, 0.18f, 0.44f, false},
        {"caption", "Usuario, descripción y música", 0.0f, 0.78f, 0.82f, 0.22f, true},
    };
    static const std::vector<PlatformZone> shorts{
        {"top", "Barra superior", 0.0f, 0.0f, 1.0f, 0.07f, false},
        {"rail", "Botonera lateral", 0.86f, 0.40f, 0.14f, 0.40f, false},
        {"caption", "Título y canal", 0.0f, 0.82f, 0.86f, 0.18f, true},
    };
    return p == Platform::Tiktok ? tiktok : shorts;
}

namespace {

// Keeps the unrounded share beside the row, since sorting by the whole percent would tie pictures
// that differ by a fraction.
struct Row {
    PlatformOverlap overlap;
    float share = 0.0f;
};

}  // namespace

tl::expected<std::vector<PlatformOverlap>, std::string> platform_overlaps(ProjectDto dto, std::string_view platform,
                                                                          std::uint32_t cw, std::uint32_t ch) {
    auto which = read_platform(platform);
    if (!which) return tl::unexpected("Plataforma desconocida: " + std::string(platform));
    const Project project = Project::from_dto(std::move(dto));
    const auto& zones = platform_zones(*which);

    struct ZoneBox {
        std::int64_t x, y, right, bottom;
    };
    std::vector<ZoneBox> boxes;
    const float fw = static_cast<float>(cw);
    const float fh = static_cast<float>(ch);
    for (const auto& z : zones) {
        const std::int64_t x = round_i64(z.x * fw);
        const std::int64_t y = round_i64(z.y * fh);
        // A side is at least one pixel, so a zone never vanishes on a tiny canvas. On 1080x1920
        // the TikTok rail spans x 886 to 1080, the right edge being exclusive.
        const std::int64_t w = std::max<std::int64_t>(round_i64(z.width * fw), 1);
        const std::int64_t h = std::max<std::int64_t>(round_i64(z.height * fh), 1);
        boxes.push_back({x, y, x + w, y + h});
    }
    // The floor of 1 keeps the coverage division below defined for a canvas with a zero side.
    const float canvas_area = std::max(fw * fh, 1.0f);

    std::vector<Row> rows;
    for (const auto& track : project.tracks) {
        if (!track.visible) continue;
        for (const auto& item : track.items) {
            const Rect& size = item.source_rect ? *item.source_rect : item.dest;
            const Rect pic = placement(size.width, size.height, item.dest, item.fit_contain);
            const float area = static_cast<float>(pic.width) * static_cast<float>(pic.height);
            // The area is that of the whole placed picture, including what hangs outside the
            // canvas. On 1080x1920 the limit is 1,866,240 square pixels.
            if (area / canvas_area >= 0.9f) continue;
            // Must come before the zone loop, which divides by the area.
            if (area <= 0.0f) continue;
            // Widened before adding, so that position plus size cannot overflow.
            const __int128 px = pic.x;
            const __int128 py = pic.y;
            const __int128 pr = px + pic.width;
            const __int128 pb = py + pic.height;
            for (std::size_t zi = 0; zi < zones.size(); ++zi) {
                const ZoneBox& b = boxes[zi];
                __int128 ow = std::min<__int128>(b.right, pr) - std::max<__int128>(b.x, px);
                __int128 oh = std::min<__int128>(b.bottom, pb) - std::max<__int128>(b.y, py);
                // Both sides are clamped before multiplying: a picture apart from the zone on both
                // axes would otherwise give two negatives and a positive overlap.
                if (ow < 0) ow = 0;
                if (oh < 0) oh = 0;
                float share = (static_cast<float>(ow) * static_cast<float>(oh)) / area;
                if (share > 1.0f) share = 1.0f;
                // Written as a negation so that a NaN share is dropped too. A 200x200 picture at
                // (900, 800) on 1080x1920 has 180x200 under the TikTok rail: 36,000 / 40,000 =
                // 0.9, which is kept.
                if (!(share >= 0.12f)) continue;
                rows.push_back(Row{PlatformOverlap{item.id, std::string(zones[zi].id), std::string(zones[zi].label),
                                                   zones[zi].severe, 0},
                                   share});
            }
        }
    }
    // Rows equal in all three keys stay in track, item and zone order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.overlap.severe != b.overlap.severe) return a.overlap.severe;
        if (a.share != b.share) return a.share > b.share;
        return a.overlap.layer_id < b.overlap.layer_id;
    });
    std::vector<PlatformOverlap> out;
    out.reserve(rows.size());
    for (auto& r : rows) {
        // The percent, left at 0 until now, is filled in after sorting.
        r.overlap.percent = sat_u32(round_u64(r.share * 100.0f));
        out.push_back(std::move(r.overlap));
    }
    return out;
}

std::string write_platform_zones(const std::vector<PlatformZone>& zones) { return json::to_json(zones); }

std::string write_platform_overlaps(const std::vector<PlatformOverlap>& rows) { return json::to_json(rows); }

}  // namespace cvt::project
