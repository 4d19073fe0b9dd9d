#include "twitch/endpoints.h"

#include <cstdlib>

namespace cvt::app::twitch {

namespace {

std::string env_or(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string(fallback);
}

}  // namespace

std::string identity_url() { return env_or("CORVANTA_TWITCH_ID_URL", kIdentityUrl); }
std::string helix_base() { return env_or("CORVANTA_TWITCH_HELIX_URL", kHelixBase); }
std::string web_base() { return env_or("CORVANTA_TWITCH_WEB_URL", kWebBase); }

std::string vod_page_url(const std::string& url, std::string_view id) {
    const char* replaced = std::getenv("CORVANTA_TWITCH_WEB_URL");
    if (!replaced || !*replaced) return url;
    return std::string(replaced) + "/videos/" + std::string(id);
}

}  // namespace cvt::app::twitch
