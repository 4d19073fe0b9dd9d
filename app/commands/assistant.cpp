#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "opaque.h"
#include "project/dto.h"

namespace cvt::app::cmd {

Answer assistant_connectors(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer assistant_install(App&, const Args& args) {
    (void)args.get<std::string>("connectorId");
    return pending();
}

Answer assistant_selftest(App&, const Args& args) {
    (void)args.get<std::string>("connectorId");
    return pending();
}

Answer assistant_ask_once(App&, const Args& args) {
    (void)args.get<std::string>("connectorId");
    (void)args.get<std::string>("systemPrompt");
    (void)args.get<std::string>("texto");
    return pending();
}

Answer assistant_open(App&, const Args& args) {
    (void)args.get<std::string>("connectorId");
    (void)args.get<std::string>("systemPrompt");
    return pending();
}

Answer assistant_send(App&, const Args& args) {
    (void)args.get<std::string>("texto");
    return pending();
}

Answer assistant_close(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer assistant_status(App&, const Args& args) {
    (void)args;
    return pending();
}

Answer assistant_brief(App&, const Args& args) {
    (void)args.get<std::vector<Opaque<"PalabraDto">>>("palabras");
    (void)args.get<std::vector<Opaque<"HuecoDto">>>("huecos");
    (void)args.get<std::uint64_t>("tope");
    return pending();
}

Answer assistant_check_ranges(App&, const Args& args) {
    (void)args.get<std::vector<Opaque<"TramoDto">>>("tramos");
    (void)args.get<std::uint64_t>("totalPalabras");
    return pending();
}

Answer assistant_check_captions(App&, const Args& args) {
    (void)args.get<std::vector<Opaque<"RotuloDto">>>("rotulos");
    (void)args.get<std::uint64_t>("totalPalabras");
    return pending();
}

Answer assistant_apply_corrections(App&, const Args& args) {
    (void)args.get<std::vector<std::string>>("palabras");
    (void)args.get<std::vector<Opaque<"CorreccionDto">>>("correcciones");
    return pending();
}

}  // namespace cvt::app::cmd
