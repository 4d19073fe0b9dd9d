#include <iostream>

#include "hosts/hosts.h"

namespace cvt::app {

int run_window(const std::vector<std::string>&) {
    std::cerr << "La ventana del editor todavía no está disponible en esta compilación; "
                 "usa `corvanta-clip invoke COMANDO [JSON]`.\n";
    return 0;
}

}  // namespace cvt::app
