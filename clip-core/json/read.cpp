/*
 * Builds the faults that the typed reader's templates throw, and works out the place each one
 * reports. Places are offsets into the context's text, turned into line and column by pos_at; when
 * the context tells no positions, they stay default and the text is not scanned.
 */
#include "json/read.h"

#include <algorithm>

namespace cvt::json {

// With positions on, the fault is marked as placed, so read_record_object passes it on without
// moving it.
void throw_at(const Ctx& c, Pos pos, std::string message) { throw ReadError{std::move(message), pos, c.positions}; }

void syntax_fault(const Ctx& c) {
    if (c.syntax) throw ReadError{c.syntax->message, c.syntax->pos, true};
    throw ReadError{"EOF while parsing a value", Pos{}, c.positions};
}

// Positions are counted on the text only when a fault is told: a tree keeps
// one offset a value.
Pos fault_pos(const Ctx& c, const Value& v) {
    if (!c.positions) return Pos{};
    if (v.is_array() || v.is_object()) return pos_at(c.text, v.offset());
    return end_pos(c, v);
}

Pos end_pos(const Ctx& c, const Value& v) {
    if (!c.positions) return Pos{};
    return pos_at(c.text, end_offset(c.text, v.offset()));
}

Pos after_key_pos(const Ctx& c, const Value& member_value) {
    if (!c.positions) return Pos{};
    // Clamped because the loop below indexes the text just before this offset.
    std::size_t at = std::min<std::size_t>(member_value.offset(), c.text.size());
    if (member_value.started()) {
        // Back over the blanks before the value to its colon.
        while (at > 0 &&
               (c.text[at - 1] == ' ' || c.text[at - 1] == '\t' || c.text[at - 1] == '\r' || c.text[at - 1] == '\n'))
            --at;
        // For "a": 1 the value starts at offset 5 and this ends at 3, right behind the key's
        // closing quote.
        if (at > 0 && c.text[at - 1] == ':') --at;
    }
    return pos_at(c.text, at);
}

Pos after_member_pos(const Ctx& c, const Value& member_value) {
    if (!c.positions) return Pos{};
    std::size_t at = end_offset(c.text, member_value.offset());
    while (at < c.text.size() && (c.text[at] == ' ' || c.text[at] == '\t' || c.text[at] == '\r' || c.text[at] == '\n'))
        ++at;
    // Only a brace is stepped over; before a comma the place stays in front of it.
    if (at < c.text.size() && c.text[at] == '}') ++at;
    return pos_at(c.text, at);
}

void invalid_type(const Ctx& c, const Value& v, std::string_view expected) {
    throw_at(c, fault_pos(c, v), "invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// For the right kind of value outside the range, such as 300 read as u8.
void invalid_value(const Ctx& c, const Value& v, std::string_view expected) {
    throw_at(c, fault_pos(c, v), "invalid value: " + describe(v) + ", expected " + std::string(expected));
}

std::string with_pos(const std::string& message, Pos pos) {
    return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.col);
}

}  // namespace cvt::json
