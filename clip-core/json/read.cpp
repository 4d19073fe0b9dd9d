#include "json/read.h"

namespace cvt::json {

void throw_at(const Ctx& c, Pos pos, std::string message) { throw ReadError{std::move(message), pos, c.positions}; }

void syntax_fault(const Ctx& c) {
    if (c.syntax) throw ReadError{c.syntax->message, c.syntax->pos, true};
    throw ReadError{"EOF while parsing a value", Pos{}, c.positions};
}

Pos fault_pos(const Value& v) {
    if (v.is_array() || v.is_object()) return Pos{v.start.line, v.start.col > 0 ? v.start.col - 1 : 0};
    return v.end;
}

void invalid_type(const Ctx& c, const Value& v, std::string_view expected) {
    throw_at(c, fault_pos(v), "invalid type: " + describe(v) + ", expected " + std::string(expected));
}

void invalid_value(const Ctx& c, const Value& v, std::string_view expected) {
    throw_at(c, fault_pos(v), "invalid value: " + describe(v) + ", expected " + std::string(expected));
}

std::string with_pos(const std::string& message, Pos pos) {
    return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.col);
}

}  // namespace cvt::json
