/*
 * Gathers viewers' clips page by page, adds the streamer's markers and hands both to the ranking.
 * A failed clips request ends the whole call, while failed markers merely count as none. The clips
 * are kept in two forms: the full records, needed at the end, and the bare clips that the ranking
 * consumes.
 */
#include "twitch/stream_moments.h"

#include "twitch/account.h"
#include "twitch/helix.h"
#include "twitch/stream_markers.h"

namespace cvt::app::twitch {

namespace {

// At 100 clips a page, this caps the request at 200 clips.
constexpr int kMaxClipPages = 2;

}  // namespace

tl::expected<std::vector<highlight::StreamMoment>, std::string> fetch_stream_moments(const App& app,
                                                                                     const std::string& stream_id,
                                                                                     const std::string& started_at,
                                                                                     std::uint64_t duration_ms) {
    const TwitchCredentials session = stored_or_empty(app);
    if (session.access_token.empty())
        return tl::unexpected(std::string("Conecta tu cuenta de Twitch para analizar el directo."));

    std::vector<highlight::ViewerClip> read;
    std::string cursor;
    for (int page = 0; page < kMaxClipPages; ++page) {
        std::string path = "clips?broadcaster_id=" + session.user_id + "&started_at=" + started_at + "&first=100";
        if (!cursor.empty()) path += "&after=" + cursor;
        auto reply = helix_get(helix_url(path), session);
        if (!reply) return tl::unexpected(reply.error());
        auto clips = highlight::read_clip_page(*reply, stream_id);
        // A reply without data ends the paging but keeps the clips of the earlier page.
        if (!clips.had_data) break;
        for (auto& c : clips.clips) read.push_back(std::move(c));
        // An empty cursor means there is no further page; without this stop the next turn would
        // ask for the first page again and add its clips twice.
        if (clips.cursor.empty()) break;
        cursor = std::move(clips.cursor);
    }

    auto markers = fetch_stream_markers(session, stream_id);
    if (read.empty() && markers.empty()) {
        return tl::unexpected(
            std::string("De ese directo no hay ni clips del público ni marcadores tuyos, así que no hay nada que "
                        "proponer todavía."));
    }

    std::vector<highlight::HighlightClip> clips;
    clips.reserve(read.size());
    // Copied, not moved: stream_moment_records still needs the complete records after the ranking
    // has taken its own vector. Both vectors keep the same order.
    for (const auto& c : read) clips.push_back(c.clip);
    auto moments =
        highlight::rank_stream_moments(std::move(clips), std::move(markers), duration_ms, highlight::HighlightParams{});
    return highlight::stream_moment_records(moments, read);
}

}  // namespace cvt::app::twitch
