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
using Member = std::pair<std::string, Value>;

// Sixteen bytes a value: the scalar, a short string (up to eight bytes) or a
// pointer to the string's, array's or object's own block, sized exactly to
// what it holds. Where a value stands in its text is kept as one byte
// offset; lines and columns are counted from the text only when a fault is
// told (`Ctx`, read.h). A tree costs a small multiple of its text, whatever
// the text's shape.
class Value {
public:
    Value() noexcept : u_(0) {}
    Value(const Value& other);
    Value(Value&& other) noexcept : kind_(other.kind_), flags_(other.flags_), len_(other.len_), offset_(other.offset_) {
        u_ = other.u_;
        other.kind_ = Kind::Null;
        other.len_ = 0;
        other.u_ = 0;
    }
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value() { release(); }

    static Value null() { return Value(); }
    static Value boolean(bool b) {
        Value v;
        v.kind_ = Kind::Bool;
        v.flags_ = b ? kTrue : 0;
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
    static Value string(std::string_view s) {
        Value v;
        v.assign_string(s);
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

    bool as_bool() const noexcept { return kind_ == Kind::Bool && (flags_ & kTrue) != 0; }
    std::int64_t as_int() const noexcept { return kind_ == Kind::Int ? i_ : 0; }
    std::uint64_t as_uint() const noexcept { return kind_ == Kind::UInt ? u_ : 0; }
    double as_float() const noexcept { return kind_ == Kind::Float ? f_ : 0.0; }
    // Any number as a double.
    double as_number() const noexcept {
        return kind_ == Kind::Float  ? f_
               : kind_ == Kind::Int  ? static_cast<double>(i_)
               : kind_ == Kind::UInt ? static_cast<double>(u_)
                                     : 0.0;
    }
    // Empty for any value that is not a string. The view lives as long as
    // the value; as_string is a copy.
    std::string_view as_view() const noexcept;
    std::string as_string() const { return std::string(as_view()); }

    // Empty for any value that is not an array.
    std::span<const Value> items() const noexcept;
    std::span<Value> items() noexcept;
    // Object members in document order; a key may repeat. Empty for any value
    // that is not an object.
    std::span<const Member> members() const noexcept;
    std::span<Member> members() noexcept;

    // The last member with this key (the one a generic map would keep), or null.
    const Value* find(std::string_view key) const noexcept;

    // An array's next item (a value of another kind becomes an empty array first).
    void push(Value v);
    // Replaces an existing key, else appends (an object's).
    void set(std::string key, Value v);
    // Appends, even a key the object holds already.
    void add(std::string key, Value v);
    // Room for this many items or members, taken at once.
    void reserve(std::size_t n);
    // Keeps the members for which `keep(index)` is true, in their order.
    template <class Keep>
    void keep_members(Keep keep);

    // True when a fault of syntax cut this value short: the text ended, or
    // went wrong, inside it (only in trees kept by `parse_partial`). A broken
    // array or object holds what was read before the fault; a broken scalar
    // is null.
    bool broken() const noexcept { return (flags_ & kBroken) != 0; }

    // The byte offset of the value's first byte in the text it was read
    // from; 0 when it was not read from text.
    std::uint32_t offset() const noexcept { return offset_; }
    // False for a member's value that the text broke off before it began;
    // its offset is then where its key ended (blanks included).
    bool started() const noexcept { return (flags_ & kAtKey) == 0; }

private:
    friend class Parser;
    template <class T>
    struct Block;
    static constexpr std::uint8_t kTrue = 1, kBroken = 2, kAtKey = 4;
    // len_ of a string held in its own block rather than inline.
    static constexpr std::uint8_t kHeld = 0xFF;

    void release() noexcept;
    void assign_string(std::string_view s);
    template <class T>
    Block<T>* block() const noexcept {
        return static_cast<Block<T>*>(p_);
    }
    void grow(std::size_t want);

    Kind kind_ = Kind::Null;
    std::uint8_t flags_ = 0;
    std::uint8_t len_ = 0;
    std::uint32_t offset_ = 0;
    union {
        std::int64_t i_;
        std::uint64_t u_;
        double f_;
        char chars_[8];
        void* p_;
    };
};

static_assert(sizeof(Value) == 16);

template <class T>
struct Value::Block {
    std::uint32_t size = 0;
    std::uint32_t cap = 0;
    T* data() noexcept { return reinterpret_cast<T*>(this + 1); }
};

template <class Keep>
void Value::keep_members(Keep keep) {
    auto ms = members();
    std::size_t out = 0;
    for (std::size_t i = 0; i < ms.size(); ++i) {
        if (!keep(i)) continue;
        if (out != i) ms[out] = std::move(ms[i]);
        ++out;
    }
    for (std::size_t i = out; i < ms.size(); ++i) ms[i].~Member();
    if (!ms.empty()) block<Member>()->size = static_cast<std::uint32_t>(out);
}

struct ParseError {
    std::string message;  // the reader's syntax text, e.g. "trailing characters"
    Pos pos;
    std::string text() const;  // message + " at line L column C"
};

// The place reached after the first `offset` bytes of `text`.
Pos pos_at(std::string_view text, std::size_t offset);
// The offset just after the sound value whose first byte is at `offset`.
std::size_t end_offset(std::string_view text, std::size_t offset);

// The deepest nesting of arrays and objects the reader accepts; deeper
// input is refused with "recursion limit exceeded" instead of exhausting
// the stack.
inline constexpr int kMaxDepth = 128;

tl::expected<Value, ParseError> parse(std::string_view text);

// As parse, for a writer that escapes only quotes and backslashes (the
// speech recogniser's result): a raw control character, or a byte that
// begins no UTF-8 character, is kept in its string as it stands, and the
// caller mends the strings it reads.
tl::expected<Value, ParseError> parse_verbatim_strings(std::string_view text);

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
