#include <iostream>

#include "hosts/hosts.h"

namespace cvt::app {

// Built without the window (CVT_BUILD_WINDOW=OFF): the other hosts remain.
int run_window(const std::vector<std::string>&) {
    std::cerr << "Esta compilación no incluye la ventana del editor; usa `corvanta-clip serve` "
                 "o `corvanta-clip invoke COMANDO [JSON]`.\n";
    return 2;
}

}  // namespace cvt::app
