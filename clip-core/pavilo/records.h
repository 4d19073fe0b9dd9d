#pragma once
// The two records kept in pavilo.json (the account link and the settings of
// the secret-based delivery), the answers that report them, and the checks
// applied to what the service and the user hand over before curl sees it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "json/read.h"
#include "pavilo/service.h"

namespace cvt::pavilo {

// The account link; present exactly when the credential is not empty.
struct PaviloLink {
    std::string credential;
    std::string connector_id;
    std::string corv_id;
    std::string login;
    bool present() const { return !credential.empty(); }
};

// What the secret-based delivery needs; all four are required.
struct PaviloSettings {
    std::string base_url;
    std::string secret;
    std::string user_id;
    std::string guild_id;
};

struct PaviloLinkStatus {
    bool linked = false;
    std::string corv_id;
    std::string login;
};
PaviloLinkStatus link_status_of(const PaviloLink& link);

inline constexpr std::uint64_t kMaxInlineBytes = 10'485'760;  // 10 MiB

struct PaviloStatus {
    bool configured = false;
    std::string base_url;
    std::uint64_t max_bytes = kMaxInlineBytes;
};

// The link keys of the file's text; each absent key is empty. Fails on text
// that is no JSON object, trailing text, a key given twice or a value that
// is not a string. The settings keys are ignored.
tl::expected<PaviloLink, std::string> link_from_text(std::string_view text);
// The settings keys, each required exactly once as a string. The link keys
// are ignored.
tl::expected<PaviloSettings, std::string> settings_from_text(std::string_view text);

// Both records share one file and each save keeps the other: the file holds
// the link's keys (when given), then the settings' keys (when given), pretty
// JSON with a two-space indent and no line break after the closing brace.
std::string pavilo_file_text(const std::optional<PaviloLink>& link, const std::optional<PaviloSettings>& settings);

inline constexpr std::string_view kUnusableServiceAddress =
    "La dirección del Pavilo tiene que ser https:// seguida solo del nombre del servidor (y, si hace falta, "
    "el puerto), sin usuario, espacios ni ruta.";

// https:// and a host name, with a port or not (an empty one is the
// scheme's own, as `net::read_address` reads every address), and nothing
// else: no user information, path, blank or control character. Plain http:// only to a
// loopback host (a stand-in of the service on this machine).
bool is_service_address(std::string_view url);

// The four entered texts trimmed, trailing slashes taken off the address.
// Fails with the user's sentence when one of them ends up empty, or when the
// address is not a service address.
tl::expected<PaviloSettings, std::string> clean_settings(std::string_view base_url, std::string_view secret,
                                                         std::string_view user_id, std::string_view guild_id);

// The refusals of a file before it is read for the secret-based delivery:
// the extension (mp4 or webm, any case) and the 10 MiB limit.
std::optional<std::string> inline_extension_refusal(std::string_view path);
std::optional<std::string> inline_size_refusal(std::uint64_t size_bytes);

// ----- the upload target the service hands out ----------------------------------

inline constexpr std::string_view kUnsafeUploadAddress = "El Pavilo devolvió un enlace de subida que no es seguro.";
inline constexpr std::string_view kUnusableUploadHeader =
    "El Pavilo devolvió una cabecera de subida que no se puede usar.";

// The target's address is taken only when it is https, or, when the service
// itself is reached over plain http (a loopback stand-in), http on that same
// host and port. `service_base` is the service's own base address.
bool upload_address_allowed(std::string_view url, std::string_view service_base);
// An HTTP token name and a value without carriage return, line feed or NUL.
bool upload_header_allowed(std::string_view name, std::string_view value);

// An upload that failed, before the reason.
inline constexpr std::string_view kUploadFailedText = "La subida falló: ";

// kUploadFailedText and the reason taken from curl's error output.
std::string put_failure_text(std::string_view curl_stderr);

}  // namespace cvt::pavilo

namespace cvt::json {

// The clip's origin as the page sends it: each text optional, other members
// (the page also sends "vod_id" and "url") ignored.
template <>
struct Record<pavilo::ClipOrigin> {
    static constexpr std::string_view name = "ClipSource";
    static const auto& fields() {
        using R = pavilo::ClipOrigin;
        static const auto f = std::make_tuple(field("title", &R::title, dflt), field("game", &R::game, dflt),
                                              field("slug", &R::slug, dflt));
        return f;
    }
};

template <>
struct Record<pavilo::PaviloLink> {
    static constexpr std::string_view name = "PaviloLink";
    static const auto& fields() {
        using R = pavilo::PaviloLink;
        static const auto f =
            std::make_tuple(field("credential", &R::credential, dflt), field("connector_id", &R::connector_id, dflt),
                            field("corv_id", &R::corv_id, dflt), field("login", &R::login, dflt));
        return f;
    }
};

template <>
struct Record<pavilo::PaviloSettings> {
    static constexpr std::string_view name = "PaviloSettings";
    static const auto& fields() {
        using R = pavilo::PaviloSettings;
        static const auto f = std::make_tuple(field("base_url", &R::base_url), field("secret", &R::secret),
                                              field("user_id", &R::user_id), field("guild_id", &R::guild_id));
        return f;
    }
};

template <>
struct Record<pavilo::PaviloLinkStatus> {
    static constexpr std::string_view name = "PaviloLinkStatus";
    static const auto& fields() {
        using R = pavilo::PaviloLinkStatus;
        static const auto f =
            std::make_tuple(field("linked", &R::linked), field("corv_id", &R::corv_id), field("login", &R::login));
        return f;
    }
};

template <>
struct Record<pavilo::PaviloStatus> {
    static constexpr std::string_view name = "PaviloStatus";
    static const auto& fields() {
        using R = pavilo::PaviloStatus;
        static const auto f = std::make_tuple(field("configured", &R::configured), field("base_url", &R::base_url),
                                              field("max_bytes", &R::max_bytes));
        return f;
    }
};

}  // namespace cvt::json
