#pragma once
// What the editor says to the maker's web service and what it takes from
// its replies. Request bodies are compact JSON with keys in byte order at
// every level (the service signs and compares them as bytes). Replies are
// read leniently: a member counts only when its JSON type is the expected
// one, and a missing or mistyped member takes its default, never a failure.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"

namespace cvt::pavilo {

// Paths under the service's base address.
inline constexpr std::string_view kClaimTwitchPath = "/api/content/claim-twitch";
inline constexpr std::string_view kUploadUrlPath = "/api/content/upload-url";
inline constexpr std::string_view kCompletePath = "/api/content/complete";
// Under the address the user entered with the shared secret.
inline constexpr std::string_view kMediaUploadPath = "/api/media/upload";

inline constexpr std::string_view kJsonContentType = "Content-Type: application/json";

// ----- requests --------------------------------------------------------------

// The value as compact JSON, object keys in byte order at every level (a key
// given twice keeps its last value).
std::string compact_sorted(json::Value v);

// {"clientVersion","displayName","twitchAccessToken"}.
std::string claim_request_body(std::string_view client_version, std::string_view display_name,
                               std::string_view twitch_access_token);

// Where the clip's material came from; empty texts when unknown.
struct ClipOrigin {
    std::string title;
    std::string game;
    std::string slug;
};

// The clip as measured before its upload.
struct UploadVideo {
    std::uint64_t duration_ms = 0;
    std::string filename;
    std::uint32_t fps = 0;
    std::uint32_t height = 0;
    std::string sha256_hex;  // 64 lower-case hex digits
    std::uint64_t size_bytes = 0;
    std::uint32_t width = 0;
};

// "export_" and the first 24 hex digits of the file's digest: the same file
// gets the same id on every send.
std::string client_asset_id(std::string_view sha256_hex);

// {"clientAssetId","editorMetadata":{...},"video":{...}}.
std::string upload_request_body(std::string_view editor_version, const UploadVideo& video, const ClipOrigin& origin);

// {"assetId" (copied as it came, null when absent),"clientAssetId","uploadedKinds":["video"]}.
std::string complete_request_body(const json::Value& asset_id, std::string_view client_asset_id);

struct MediaUpload {
    std::string data_base64;
    std::string filename;
    std::string guild_id;
    std::string twitch_login;
    std::string twitch_user_id;
    std::string user_id;
};
// {"data","filename","guildId","twitchLogin","twitchUserId","userId"}.
std::string media_upload_body(const MediaUpload& m);

// The curl arguments of a JSON request: "-X", method, url, then each extra
// header after "-H", then, with a body, the JSON content type and "-d" body.
std::vector<std::string> json_request_args(std::string_view method, std::string_view url,
                                           const std::vector<std::string>& headers,
                                           const std::optional<std::string>& body);

// ----- replies ---------------------------------------------------------------

// The body as JSON, or null when it is not JSON.
json::Value parse_or_null(std::string_view body);

// The member when it is a JSON string.
std::optional<std::string> string_member(const json::Value& obj, std::string_view key);

struct ClaimReply {
    std::string credential;
    std::string connector_id;
    std::string corv_id;
    std::string login;
};
// "credential", "connectorId", "corvId", "login"; each empty unless a string.
ClaimReply read_claim_reply(const json::Value& reply);

struct UploadTarget {
    std::optional<std::string> url;  // none when "url" is not a string
    // Header name and value in byte order of the names; a value that is not
    // a string reads as empty, and a name given twice keeps its last value.
    std::vector<std::pair<std::string, std::string>> headers;
};
// The first entry of "uploads" whose "kind" is the string "video"; a
// missing or non-array "uploads" holds none.
std::optional<UploadTarget> find_video_target(const json::Value& reply);

// "assetId" as it came, null when absent.
json::Value asset_id_of(const json::Value& reply);

// The media endpoint took the file: status 200 and "ok" the boolean true.
bool media_upload_accepted(std::uint16_t status, const json::Value& reply);
// "media"."url" when "media" is an object and "url" a string.
std::optional<std::string> media_url(const json::Value& reply);

// The service's own sentence for a refusal: the first of `keys` that is a
// string member of the reply, else the trimmed body; one line of at most 300
// characters.
std::string refusal_text(const json::Value& reply, std::string_view body, std::initializer_list<std::string_view> keys);

}  // namespace cvt::pavilo
