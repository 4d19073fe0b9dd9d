#pragma once
// What the install and the connection test report: one sentence for an
// install, a list of steps for a test.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.h"

namespace cvt::assistant {

struct SelftestStep {
    std::string paso;
    bool bien = false;
    std::string detalle;
    std::uint64_t ms = 0;  // since the test started; grows from step to step
    bool operator==(const SelftestStep&) const = default;
};

inline constexpr std::string_view kSelftestSystem = "Responde exactamente con la palabra: ok";
inline constexpr std::string_view kSelftestQuestion = "Di ok";
inline constexpr std::string_view kSelftestAnswerFile = "asistente-prueba.txt";

std::vector<std::string> winget_install_args(std::string_view winget_id);

// Why winget failed, from its own last words: the last three non-blank
// lines of its error output, or of its output when the former says nothing.
std::string winget_failure_text(std::string_view winget_id, std::string_view out, std::string_view err, int code);

// At most the first n characters (not bytes) of UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n);

}  // namespace cvt::assistant

namespace cvt::json {

template <>
struct Record<assistant::SelftestStep> {
    static constexpr std::string_view name = "SelftestStep";
    static const auto& fields() {
        using R = assistant::SelftestStep;
        static const auto f = std::make_tuple(field("paso", &R::paso), field("bien", &R::bien),
                                              field("detalle", &R::detalle), field("ms", &R::ms));
        return f;
    }
};

}  // namespace cvt::json
