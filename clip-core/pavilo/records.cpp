/*
 * Holds the text forms and the checks around the connection to the service. The link and the
 * settings are read from JSON and written back as one object; settings typed by the user are
 * trimmed and their address checked before they are accepted. For an upload there are separate
 * checks on the file's extension and size, on the address and headers to send to, and a short text
 * made from curl's error output.
 */
#include "pavilo/records.h"

#include <algorithm>

#include <fmt/format.h>

#include "json/value.h"
#include "json/writer.h"
#include "net/address.h"
#include "text/unicode_space.h"
#include "text/utf8.h"
#include "text/ascii.h"

namespace cvt::pavilo {

namespace {

using text::ascii_lower;

void put(json::Value& obj, std::string_view key, const std::string& value) {
    obj.add(std::string(key), json::Value::string(value));
}

// Only `s` is lowered, so `prefix` must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == prefix;
}

}  // namespace

PaviloLinkStatus link_status_of(const PaviloLink& link) {
    // The status carries just the id and login of a link that is present; the credential and
    // connector id are not passed on.
    if (!link.present()) return PaviloLinkStatus{};
    return PaviloLinkStatus{true, link.corv_id, link.login};
}

tl::expected<PaviloLink, std::string> link_from_text(std::string_view text) {
    return json::read_text<PaviloLink>(text);
}

tl::expected<PaviloSettings, std::string> settings_from_text(std::string_view text) {
    return json::read_text<PaviloSettings>(text);
}

// Both parts share one flat object, so their key names must stay distinct. A part that is absent
// leaves no keys, and with neither the result is an empty object.
std::string pavilo_file_text(const std::optional<PaviloLink>& link, const std::optional<PaviloSettings>& settings) {
    json::Value doc = json::Value::object();
    if (link) {
        put(doc, "credential", link->credential);
        put(doc, "connector_id", link->connector_id);
        put(doc, "corv_id", link->corv_id);
        put(doc, "login", link->login);
    }
    if (settings) {
        put(doc, "base_url", settings->base_url);
        put(doc, "secret", settings->secret);
        put(doc, "user_id", settings->user_id);
        put(doc, "guild_id", settings->guild_id);
    }
    return json::to_pretty(doc);
}

tl::expected<PaviloSettings, std::string> clean_settings(std::string_view base_url, std::string_view secret,
                                                         std::string_view user_id, std::string_view guild_id) {
    // After trimming, the slashes must go before the colon: an address ending in ":/" loses first
    // the slash and then the colon. The test for "://" spares a bare "https:", whose colon belongs
    // to the scheme.
    PaviloSettings s{std::string(text::trim_unicode_space(base_url)), std::string(text::trim_unicode_space(secret)),
                     std::string(text::trim_unicode_space(user_id)), std::string(text::trim_unicode_space(guild_id))};
    while (!s.base_url.empty() && s.base_url.back() == '/') s.base_url.pop_back();
    // A port left empty is the scheme's own: stored without its colon.
    if (s.base_url.ends_with(':') && s.base_url.find("://") != std::string::npos) s.base_url.pop_back();
    // Comes after the trimming, so a field of nothing but spaces counts as missing.
    if (s.base_url.empty() || s.secret.empty() || s.user_id.empty() || s.guild_id.empty())
        return tl::unexpected(std::string("Hacen falta la dirección del Pavilo, el secreto y los dos identificadores"));
    if (!is_service_address(s.base_url)) return tl::unexpected(std::string(kUnusableServiceAddress));
    return s;
}

bool is_service_address(std::string_view url) {
    const auto address = net::read_address(url);
    if (!address) return false;
    const net::Origin& origin = address->place.origin;
    // Plain http is accepted only when the host is this machine itself.
    if (origin.scheme != "https" && !(origin.scheme == "http" && net::is_loopback_host(origin.host))) return false;
    // Nothing after the authority: the service's paths are ours to add.
    if (!address->rest.empty()) return false;
    // A bracketed address: only the loopback one, for a stand-in.
    if (address->bracketed) return origin.host == "::1";
    // An underscore, a percent sign or a non-ASCII letter refuses the host, so an international
    // name has to come in its ASCII form.
    return std::all_of(origin.host.begin(), origin.host.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

std::optional<std::string> inline_extension_refusal(std::string_view path) {
    // Without a slash the search gives `npos`, and adding 1 wraps to 0, which takes the whole path
    // as the name.
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    std::string ext;
    // A name that only starts with a dot (".mp4") has no extension.
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) ext = ascii_lower(name.substr(dot + 1));
    if (ext == "mp4" || ext == "webm") return std::nullopt;
    // A file with no extension also ends here, with nothing between the quotes. The extension may
    // hold bytes that are not UTF-8, so it is made valid before it joins the message.
    return "El Pavilo solo admite vídeo en mp4 o webm, y esto es «" + text::utf8_lossy(ext) + "»";
}

std::optional<std::string> inline_size_refusal(std::uint64_t size_bytes) {
    if (size_bytes <= kMaxInlineBytes) return std::nullopt;
    return fmt::format(
        "El clip pesa {:.1f} MB y el Pavilo admite {} MB por archivo. Acorta el clip o expórtalo con más compresión.",
        static_cast<double>(size_bytes) / 1'048'576.0, kMaxInlineBytes / 1'048'576);
}

bool upload_address_allowed(std::string_view url, std::string_view service_base) {
    if (starts_with_nocase(url, "https://")) return url.size() > 8;
    // A stand-in service on plain http may hand out places on itself only.
    if (!starts_with_nocase(service_base, "http://")) return false;
    if (url == service_base) return true;
    // The character after the base must end the authority or path: otherwise a base ending in port
    // 80 would also admit port 8080. The comparison is exact, so a difference in letter case is
    // refused.
    return url.size() > service_base.size() && url.substr(0, service_base.size()) == service_base &&
           (url[service_base.size()] == '/' || url[service_base.size()] == '?');
}

bool upload_header_allowed(std::string_view name, std::string_view value) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Beside letters and digits, these are the marks HTTP allows in a header name; a space or
        // colon is refused.
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    // The length is given because the text contains a zero byte, where a plain literal would stop.
    // A line break in the value would start another header line.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string put_failure_text(std::string_view curl_stderr) {
    if (curl_stderr.empty()) return std::string(kUploadFailedText) + "error de red";
    std::string err = text::utf8_lossy(curl_stderr);
    std::string_view rest(err);
    // One final line end is removed first; otherwise the search for the last line would find an
    // empty one.
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    std::string_view line = rest.substr(rest.rfind('\n') + 1);
    // The rest of the line repeats the address, which may carry a signature.
    line = line.substr(0, line.find("http"));
    // `line` still points into `err`, so it is copied here before `err` goes away. If the last
    // line begins with the address, only the general failure text is left.
    return std::string(kUploadFailedText) + std::string(text::trim_unicode_space(line));
}

}  // namespace cvt::pavilo
