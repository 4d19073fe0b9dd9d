#pragma once
// One turn of the assistant conversation as the front end keeps it and the
// project document carries it: who spoke ("tu" or "asistente"), what was
// said, and the turn's state (none, "aplicado", "descartado" or "error").

#include <optional>
#include <string>

#include "json/read.h"

namespace cvt::assistant {

struct MessageDto {
    std::string quien;
    std::string texto;
    std::optional<std::string> estado;
    bool operator==(const MessageDto&) const = default;
};

}  // namespace cvt::assistant

namespace cvt::json {

template <>
struct Record<assistant::MessageDto> {
    static constexpr std::string_view name = "MensajeDto";
    static const auto& fields() {
        using R = assistant::MessageDto;
        static const auto f =
            std::make_tuple(field("quien", &R::quien), field("texto", &R::texto), field("estado", &R::estado));
        return f;
    }
};

}  // namespace cvt::json
