/*
 * Reads three kinds of service reply about a clip and names the clip's file. Each reader starts
 * from first_data_element and reports an absent element in its own way: two with a sentence for
 * the user, read_game_name with an empty string. The game_id from read_clip_facts is what a later
 * game request would need, and its reply is what read_game_name reads.
 */
#include "twitch/clip.h"

#include <algorithm>
#include <vector>

#include "twitch/reply.h"

namespace cvt::twitch {

namespace {

constexpr std::string_view kClipNotFoundText = "Twitch no encontró ese clip";
constexpr std::string_view kNoChannelText = "El clip no dice de qué canal es";
constexpr std::string_view kNothingToDownloadText = "Twitch no encontró ese clip para descargar";
// The keys the reply did have follow.
constexpr std::string_view kNoDownloadLinkText =
    "Twitch no devolvió ningún enlace de descarga para ese clip. Campos recibidos: ";

}  // namespace

std::string clip_file_name(std::string_view slug) {
    std::string name(slug);
    for (char& c : name) {
        // The test is per byte, so a two-byte UTF-8 character becomes "__". No dot or slash
        // survives, which leaves ".mp4" as the only extension and the name a single path
        // component.
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!keep) c = '_';
    }
    return name + ".mp4";
}

tl::expected<ClipFacts, std::string> read_clip_facts(const json::Value& reply) {
    const json::Value* first = first_data_element(reply);
    if (!first) return tl::unexpected(std::string(kClipNotFoundText));
    // The channel is the one required field; a missing title or game only gets a default.
    const json::Value* broadcaster = member(*first, "broadcaster_id");
    if (!broadcaster || !broadcaster->is_string()) return tl::unexpected(std::string(kNoChannelText));
    ClipFacts facts;
    facts.broadcaster_id = broadcaster->as_string();
    const json::Value* title = member(*first, "title");
    facts.title = title && title->is_string() ? title->as_string() : std::string("clip");
    facts.game_id = json_string_field(*first, "game_id");
    return facts;
}

std::string read_game_name(const json::Value& reply) {
    const json::Value* first = first_data_element(reply);
    return first ? json_string_field(*first, "name") : std::string();
}

tl::expected<std::string, std::string> choose_download_url(const json::Value& reply) {
    const json::Value* entry = first_data_element(reply);
    if (!entry) return tl::unexpected(std::string(kNothingToDownloadText));
    for (std::string_view key : {"landscape_download_url", "download_url", "portrait_download_url"}) {
        const json::Value* v = member(*entry, key);
        if (!v || !v->is_string()) continue;
        if (!v->as_string().empty()) return v->as_string();
        // The first key holding a string decides. An empty string there ends the search, so later
        // keys are not tried and the error below is returned; a missing or null key just moves on
        // to the next.
        break;
    }
    std::vector<std::string> keys;
    if (entry->is_object())
        for (const auto& [k, v] : entry->members()) keys.push_back(k);
    // unique drops only neighbouring duplicates, so the sort must come first. It also keeps the
    // sentence the same whatever order the reply's keys came in.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::string text(kNoDownloadLinkText);
    for (std::size_t i = 0; i < keys.size(); ++i) text += (i ? ", " : "") + keys[i];
    return tl::unexpected(text);
}

}  // namespace cvt::twitch
