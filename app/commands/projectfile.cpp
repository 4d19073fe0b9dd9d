#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "opaque.h"
#include "project/dto.h"

namespace cvt::app::cmd {

Answer save_project(App&, const Args& args) {
    (void)args.get<Opaque<"ProjectFile">>("project");
    (void)args.opt<std::string>("path");
    return pending();
}

Answer open_project(App&, const Args& args) {
    (void)args.opt<std::string>("path");
    return pending();
}

}  // namespace cvt::app::cmd
