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

}  // namespace cvt::app::twitch
