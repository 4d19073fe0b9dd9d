#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "opaque.h"
#include "project/dto.h"

namespace cvt::app::cmd {

Answer list_fonts(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer startup_clip(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer engine_status(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer check_update(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer install_update(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer changelog(App&, const Args& args) {
    (void)args;
    return pending();
}

}  // namespace cvt::app::cmd
