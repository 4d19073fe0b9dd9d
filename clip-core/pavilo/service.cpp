/*
 * Builds the JSON bodies and curl arguments sent to the web service and picks typed values out of
 * its replies, keeping no state between calls. Bodies are put together as JSON values and leave
 * through compact_sorted, which fixes their bytes. Reply text enters through parse_or_null, and
 * the functions that take the parsed reply accept the null it gives for bad text, so the same
 * calls serve good and broken replies. What asset_id_of returns can go straight into
 * complete_request_body.
 */
#include "pavilo/service.h"

#include "json/writer.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

namespace cvt::pavilo {

namespace {

json::Value str(std::string_view s) { return json::Value::string(std::string(s)); }

json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
    json::Value o = json::Value::object();
    // The elements of an initializer list are const, so each value is copied here; a caller's
    // std::move only saves the copy into the list.
    for (const auto& [k, v] : members) o.add(std::string(k), v);
    return o;
}

}  // namespace

std::string compact_sorted(json::Value v) {
    // Sorting has to come before writing. It lets the builders below list members in any order
    // without changing the bytes sent.
    json::sort_keys(v);
    return json::to_compact(v);
}

std::string claim_request_body(std::string_view client_version, std::string_view display_name,
                               std::string_view twitch_access_token) {
    return compact_sorted(object({{"clientVersion", str(client_version)},
                                  {"displayName", str(display_name)},
                                  {"twitchAccessToken", str(twitch_access_token)}}));
}

// With a full digest the id has 7 + 24 = 31 characters. A shorter digest is used whole, and an
// empty one leaves the bare prefix.
std::string client_asset_id(std::string_view sha256_hex) { return "export_" + std::string(sha256_hex.substr(0, 24)); }

std::string upload_request_body(std::string_view editor_version, const UploadVideo& video, const ClipOrigin& origin) {
    json::Value meta = object({{"editorVersion", str(editor_version)},
                               {"game", str(origin.game)},
                               {"schemaVersion", json::Value::uinteger(1)},
                               {"sourceClipSlug", str(origin.slug)},
                               {"sourceTitle", str(origin.title)}});
    // The codecs and the content type are fixed words, not measurements: UploadVideo has no field
    // for them, so the clip must already be in that format.
    json::Value v = object({{"audioCodec", str("aac")},
                            {"contentType", str("video/mp4")},
                            {"durationMs", json::Value::uinteger(video.duration_ms)},
                            {"filename", str(video.filename)},
                            {"fps", json::Value::uinteger(video.fps)},
                            {"height", json::Value::uinteger(video.height)},
                            {"sha256", str(video.sha256_hex)},
                            {"sizeBytes", json::Value::uinteger(video.size_bytes)},
                            {"videoCodec", str("h264")},
                            {"width", json::Value::uinteger(video.width)}});
    return compact_sorted(object({{"clientAssetId", str(client_asset_id(video.sha256_hex))},
                                  {"editorMetadata", std::move(meta)},
                                  {"video", std::move(v)}}));
}

std::string complete_request_body(const json::Value& asset_id, std::string_view client_asset_id) {
    json::Value kinds = json::Value::array();
    kinds.push(str("video"));
    // The asset id stays the JSON value it came as: a number 7 goes back as 7, a string "7" goes
    // back with its quotes.
    return compact_sorted(
        object({{"assetId", asset_id}, {"clientAssetId", str(client_asset_id)}, {"uploadedKinds", std::move(kinds)}}));
}

std::string media_upload_body(const MediaUpload& m) {
    return compact_sorted(object({{"data", str(m.data_base64)},
                                  {"filename", str(m.filename)},
                                  {"guildId", str(m.guild_id)},
                                  {"twitchLogin", str(m.twitch_login)},
                                  {"twitchUserId", str(m.twitch_user_id)},
                                  {"userId", str(m.user_id)}}));
}

std::vector<std::string> json_request_args(std::string_view method, std::string_view url,
                                           const std::vector<std::string>& headers,
                                           const std::optional<std::string>& body) {
    // Each option and its value are separate entries, so no shell quoting is applied to them here.
    std::vector<std::string> args{"-X", std::string(method), std::string(url)};
    for (const auto& h : headers) {
        args.emplace_back("-H");
        args.push_back(h);
    }
    // Tests for presence, not length: an empty body still adds "-d". curl labels "-d" data as a
    // form by default, hence the explicit content type.
    if (body) {
        args.emplace_back("-H");
        args.emplace_back(kJsonContentType);
        args.emplace_back("-d");
        args.push_back(*body);
    }
    return args;
}

json::Value parse_or_null(std::string_view body) {
    auto v = json::parse(body);
    // A body that is the JSON word null gives the same result as a broken one; callers cannot tell
    // them apart.
    return v ? std::move(*v) : json::Value::null();
}

std::optional<std::string> string_member(const json::Value& obj, std::string_view key) {
    const json::Value* m = obj.is_object() ? obj.find(key) : nullptr;
    if (!m || !m->is_string()) return std::nullopt;
    return m->as_string();
}

ClaimReply read_claim_reply(const json::Value& reply) {
    // A missing credential and an empty one both come out as empty text, the value PaviloLink
    // treats as not linked.
    return ClaimReply{string_member(reply, "credential").value_or(""), string_member(reply, "connectorId").value_or(""),
                      string_member(reply, "corvId").value_or(""), string_member(reply, "login").value_or("")};
}

std::optional<UploadTarget> find_video_target(const json::Value& reply) {
    const json::Value* uploads = reply.is_object() ? reply.find("uploads") : nullptr;
    if (!uploads || !uploads->is_array()) return std::nullopt;
    for (const auto& t : uploads->items()) {
        // An entry without a string "kind" compares unequal and is skipped. Passing this test also
        // proves that t is an object, which the find below relies on.
        if (string_member(t, "kind") != "video") continue;
        UploadTarget target;
        target.url = string_member(t, "url");
        if (const json::Value* h = t.find("headers"); h && h->is_object()) {
            // The reply is const, so the headers are sorted in a copy.
            json::Value sorted = *h;
            json::sort_keys(sorted);
            for (const auto& [name, value] : sorted.members())
                target.headers.emplace_back(name, value.is_string() ? value.as_string() : std::string());
        }
        // The first video entry ends the search even when it has no url, so the caller has to
        // check target.url; later entries are not tried.
        return target;
    }
    return std::nullopt;
}

json::Value asset_id_of(const json::Value& reply) {
    const json::Value* id = reply.is_object() ? reply.find("assetId") : nullptr;
    return id ? *id : json::Value::null();
}

bool media_upload_accepted(std::uint16_t status, const json::Value& reply) {
    const json::Value* ok = reply.is_object() ? reply.find("ok") : nullptr;
    // The kind is checked before as_bool is called. Status 201 with "ok" true, or 200 with "ok" 1,
    // counts as not accepted.
    return status == 200 && ok && ok->kind() == json::Kind::Bool && ok->as_bool();
}

std::optional<std::string> media_url(const json::Value& reply) {
    const json::Value* media = reply.is_object() ? reply.find("media") : nullptr;
    return media ? string_member(*media, "url") : std::nullopt;
}

std::string refusal_text(const json::Value& reply, std::string_view body,
                         std::initializer_list<std::string_view> keys) {
    // The service's text, cut to one short line: a peer may send megabytes.
    for (auto k : keys)
        if (auto s = string_member(reply, k)) return text::one_line_excerpt(*s);
    // Reached when none of the keys holds a string, as with a reply that is no object. A key
    // holding an empty string has already ended the search.
    return text::one_line_excerpt(body);
}

}  // namespace cvt::pavilo
