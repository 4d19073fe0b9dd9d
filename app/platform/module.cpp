/*
 * Turns a bare stem into a path beside the executable, opens it and hands back the raw handle that
 * module_symbol then searches.
 */
#include "platform/module.h"

#include <dlfcn.h>

#include "platform/folders.h"

namespace cvt::platform {

tl::expected<void*, std::string> load_program_module(std::string_view stem) {
    const auto dir = executable_dir();
    if (!dir) return tl::unexpected(std::string("no se encontró la carpeta del programa"));
    const auto file = *dir / (std::string(stem) + ".so");
    ::dlerror();
    void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror may have nothing to report, so the path stands in.
        const char* why = ::dlerror();
        return tl::unexpected(why ? std::string(why) : file.string());
    }
    return module;
}

void* module_symbol(void* module, const char* name) { return ::dlsym(module, name); }

}  // namespace cvt::platform
