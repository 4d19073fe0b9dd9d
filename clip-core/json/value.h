#pragma once
// A JSON document tree that remembers what the typed reader needs and a
// generic library forgets: duplicate keys, the member order, whether a
// number was written as an integer, and where each value sits in the text.

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace cvt::json {

// 1-based line and column of a byte in the source text. Column 0 is the
// place just before the first byte of a line.
struct Pos {
    std::uint32_t line = 0;
    std::uint32_t col = 0;
};

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

class Value;

class Value {
public:
    Value() = default;
    static Value null() { return Value(); }
    static Value boolean(bool b) {
        Value v;
        v.kind_ = Kind::Bool;
        v.b_ = b;
        return v;
    }
    static Value integer(std::int64_t i) {
        Value v;
        if (i >= 0) {
            v.kind_ = Kind::UInt;
            v.u_ = static_cast<std::uint64_t>(i);
        } else {
            v.kind_ = Kind::Int;
            v.i_ = i;
        }
        return v;
    }
    static Value uinteger(std::uint64_t u) {
        Value v;
        v.kind_ = Kind::UInt;
        v.u_ = u;
        return v;
    }
    static Value number(double f) {
        Value v;
        v.kind_ = Kind::Float;
        v.f_ = f;
        return v;
    }
    static Value string(std::string s) {
        Value v;
        v.kind_ = Kind::String;
        v.s_ = std::move(s);
        return v;
    }
    static Value array() {
        Value v;
        v.kind_ = Kind::Array;
        return v;
    }
    static Value object() {
        Value v;
        v.kind_ = Kind::Object;
        return v;
    }

    Kind kind() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == Kind::Null; }
    bool is_object() const noexcept { return kind_ == Kind::Object; }
    bool is_array() const noexcept { return kind_ == Kind::Array; }
    bool is_string() const noexcept { return kind_ == Kind::String; }
    bool is_number() const noexcept { return kind_ == Kind::Int || kind_ == Kind::UInt || kind_ == Kind::Float; }

    bool as_bool() const noexcept { return b_; }
    std::int64_t as_int() const noexcept { return i_; }
    std::uint64_t as_uint() const noexcept { return u_; }
    double as_float() const noexcept { return f_; }
    // Any number as a double.
    double as_number() const noexcept {
        return kind_ == Kind::Float ? f_ : kind_ == Kind::Int ? static_cast<double>(i_) : static_cast<double>(u_);
    }
    const std::string& as_string() const noexcept { return s_; }

    const std::vector<Value>& items() const noexcept { return items_; }
    std::vector<Value>& items() noexcept { return items_; }
    // Object members in document order; a key may repeat.
    const std::vector<std::pair<std::string, Value>>& members() const noexcept { return members_; }
    std::vector<std::pair<std::string, Value>>& members() noexcept { return members_; }
    const std::vector<std::pair<Pos, Pos>>& member_pos() const noexcept { return member_pos_; }

    // The last member with this key (the one a generic map would keep), or null.
    const Value* find(std::string_view key) const noexcept;

    void push(Value v) { items_.push_back(std::move(v)); }
    void set(std::string key, Value v);  // replaces an existing key, else appends

    // True when a fault of syntax cut this value short: the text ended, or
    // went wrong, inside it (only in trees kept by `parse_partial`). A broken
    // array or object holds what was read before the fault; a broken scalar
    // is null.
    bool broken() const noexcept { return broken_; }

    // Where the value starts (its first byte) and where a reader stands
    // right after it. Zero when the value was not read from text.
    Pos start;
    Pos end;

private:
    friend class Parser;
    Kind kind_ = Kind::Null;
    bool b_ = false;
    bool broken_ = false;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    double f_ = 0.0;
    std::string s_;
    std::vector<Value> items_;
    std::vector<std::pair<std::string, Value>> members_;
    // Per member: where a reader stands after the key (and the blanks behind
    // it), and after the value (the closing brace included when it follows).
    std::vector<std::pair<Pos, Pos>> member_pos_;
};

struct ParseError {
    std::string message;  // the reader's syntax text, e.g. "trailing characters"
    Pos pos;
    std::string text() const;  // message + " at line L column C"
};

// The deepest nesting of arrays and objects the reader accepts; deeper
// input is refused with "recursion limit exceeded" instead of exhausting
// the stack.
inline constexpr int kMaxDepth = 128;

tl::expected<Value, ParseError> parse(std::string_view text);

// Parses as far as the text is sound. On a fault of syntax `out` keeps what
// was read before it, the values that the fault cut short marked broken, so
// that a typed reader walking the tree in document order meets every fault
// that stands before the syntax fault first (the order a one-pass reader of
// the text reports them in).
std::optional<ParseError> parse_partial(std::string_view text, Value& out);
// As parse_partial, but of the outermost object only the members named in
// top_keys keep their values: any other member's value is checked as JSON
// and kept as an empty array or object, or its scalar. The keys stay, so a
// repeated one is still seen.
std::optional<ParseError> parse_partial(std::string_view text, Value& out, std::span<const std::string_view> top_keys);

// Describes a value the way the typed reader's faults do:
// null, boolean `true`, integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe(const Value& v);

}  // namespace cvt::json
