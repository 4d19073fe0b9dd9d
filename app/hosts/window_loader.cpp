/*
 * Loads the corvanta-window module at run time and returns what its entry function returns; if
 * either the module or the symbol cannot be had, it prints why and returns kStartupFailureStatus.
 */
#include <iostream>

#include "config.h"
#include "hosts/hosts.h"
#include "platform/module.h"

namespace cvt::app {

int run_window(const std::vector<std::string>& args) {
    auto module = platform::load_program_module("corvanta-window");
    if (!module) {
        std::cerr << kWindowStartFailed << module.error() << std::endl;
        return config::kStartupFailureStatus;
    }
    using Entry = int (*)(const std::vector<std::string>*);
    // Nothing checks this cast, so the exported function must keep exactly the Entry signature.
    auto entry = reinterpret_cast<Entry>(platform::module_symbol(*module, "cvt_window_main"));
    if (!entry) {
        std::cerr << kWindowStartFailed << "la ventana no tiene punto de entrada" << std::endl;
        return config::kStartupFailureStatus;
    }
    return entry(&args);
}

}  // namespace cvt::app
