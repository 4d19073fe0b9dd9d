#pragma once
// Typed reading and writing of JSON records with the editor's fault texts:
//   missing field `x` / duplicate field `x` /
//   invalid type: {found}, expected {what} / invalid value: {found}, expected {what}
// and, for text read from a file, " at line L column C".
//
// A record describes itself once, through `Record<T>::fields()`, and the
// same table serves reading (keys matched exactly, unknown keys skipped,
// first missing key in declaration order reported) and writing (every key,
// in declaration order).

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "json/numfmt.h"
#include "json/value.h"
#include "json/writer.h"

namespace cvt::json {

// Thrown inside the reader only; the public entry points turn it into a
// result. `positioned` is false for faults whose place the enclosing record
// decides (the keys of an internally tagged variant).
struct ReadError {
    std::string message;
    Pos pos;
    bool positioned = false;
};

struct Ctx {
    bool positions = false;
    // The fault of syntax that cut the tree short, when it was.
    const ParseError* syntax = nullptr;
    // The text the tree was read from, where positions are told.
    std::string_view text;
    // A key repeated in an object is no fault: its last value is read, as in
    // a value a generic library has parsed already (a command's argument).
    bool last_wins = false;
};

[[noreturn]] void throw_at(const Ctx& c, Pos pos, std::string message);
// The reading has come to the place where the text went wrong.
[[noreturn]] void syntax_fault(const Ctx& c);
// Refuses a value that the fault of syntax cut short before its kind was
// known; an array or object that was cut short is read up to the fault.
inline void check_complete(const Value& v, const Ctx& c) {
    if (v.broken() && !v.is_array() && !v.is_object()) syntax_fault(c);
}
// After the last element of an array or object that was cut short.
inline void check_end(const Value& v, const Ctx& c) {
    if (v.broken()) syntax_fault(c);
}
// Where a reader stands when it finds a value of the wrong form: after a
// scalar, just before an array or an object.
Pos fault_pos(const Ctx& c, const Value& v);
// Right after a value.
Pos end_pos(const Ctx& c, const Value& v);
// Of a member, given its value: after its key (and the blanks behind it),
// and after its value (the closing brace included when it follows).
Pos after_key_pos(const Ctx& c, const Value& member_value);
Pos after_member_pos(const Ctx& c, const Value& member_value);
[[noreturn]] void invalid_type(const Ctx& c, const Value& v, std::string_view expected);
[[noreturn]] void invalid_value(const Ctx& c, const Value& v, std::string_view expected);

template <class T, class = void>
struct Codec;  // static void read(const Value&, T&, const Ctx&); static void write(Writer&, const T&);

template <class T>
struct Record;  // static constexpr std::string_view name; static const auto& fields();

// Reads one value of any type: what containers and records call for their parts.
template <class T>
void read_into(const Value& v, T& out, const Ctx& c) {
    check_complete(v, c);
    Codec<T>::read(v, out, c);
}

// ----- primitives -----------------------------------------------------------

template <>
struct Codec<bool> {
    static void read(const Value& v, bool& out, const Ctx& c) {
        if (v.kind() != Kind::Bool) invalid_type(c, v, "a boolean");
        out = v.as_bool();
    }
    static void write(Writer& w, bool b) { w.boolean(b); }
};

template <>
struct Codec<std::string> {
    static void read(const Value& v, std::string& out, const Ctx& c) {
        if (v.kind() != Kind::String) invalid_type(c, v, "a string");
        out.assign(v.as_view());
    }
    static void write(Writer& w, const std::string& s) { w.string(s); }
};

// Write only: catalogue tables hold their texts as views of literals.
template <>
struct Codec<std::string_view> {
    static void write(Writer& w, std::string_view s) { w.string(s); }
};

template <class T>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static void read(const Value& v, T& out, const Ctx& c) {
        constexpr auto name = int_name<T>();
        if (v.kind() == Kind::UInt) {
            if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) invalid_value(c, v, name);
            out = static_cast<T>(v.as_uint());
        } else if (v.kind() == Kind::Int) {
            if constexpr (std::is_unsigned_v<T>) {
                invalid_value(c, v, name);
            } else {
                if (v.as_int() < static_cast<std::int64_t>(std::numeric_limits<T>::min())) invalid_value(c, v, name);
                out = static_cast<T>(v.as_int());
            }
        } else {
            invalid_type(c, v, name);
        }
    }
    static void write(Writer& w, T v) {
        if constexpr (std::is_unsigned_v<T>) w.u64(v);
        else w.i64(v);
    }
};

template <>
struct Codec<float> {
    // A magnitude beyond the 32-bit range is refused rather than kept as an
    // infinity: the writer could only put it back as null, which no reader accepts.
    static void read(const Value& v, float& out, const Ctx& c) {
        if (!v.is_number()) invalid_type(c, v, "f32");
        double d = v.as_number();
        float f = static_cast<float>(d);
        if (std::isinf(f) && !std::isinf(d)) invalid_value(c, v, "f32");
        out = f;
    }
    static void write(Writer& w, float f) { w.f32(f); }
};

template <>
struct Codec<double> {
    static void read(const Value& v, double& out, const Ctx& c) {
        if (!v.is_number()) invalid_type(c, v, "f64");
        out = v.as_number();
    }
    static void write(Writer& w, double d) { w.f64(d); }
};

template <>
struct Codec<Value> {
    static void read(const Value& v, Value& out, const Ctx& c) {
        check_end(v, c);
        out = v;
    }
    static void write(Writer& w, const Value& v) { write_value(w, v); }
};

template <class T>
struct Codec<std::optional<T>> {
    static void read(const Value& v, std::optional<T>& out, const Ctx& c) {
        if (v.is_null()) {
            out.reset();
            return;
        }
        T t{};
        read_into(v, t, c);
        out = std::move(t);
    }
    static void write(Writer& w, const std::optional<T>& o) {
        if (o) Codec<T>::write(w, *o);
        else w.null();
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static void read(const Value& v, std::vector<T>& out, const Ctx& c) {
        if (!v.is_array()) invalid_type(c, v, "a sequence");
        out.clear();
        out.reserve(v.items().size());
        for (const auto& e : v.items()) {
            out.emplace_back();
            read_into(e, out.back(), c);
        }
        check_end(v, c);
    }
    static void write(Writer& w, const std::vector<T>& xs) {
        w.begin_array();
        for (const auto& x : xs) Codec<T>::write(w, x);
        w.end_array();
    }
};

// A map with text keys (written in key order).
template <class T>
struct Codec<std::map<std::string, T>> {
    static void read(const Value& v, std::map<std::string, T>& out, const Ctx& c) {
        if (!v.is_object()) invalid_type(c, v, "a map");
        out.clear();
        for (const auto& [k, e] : v.members()) read_into(e, out[k], c);
        check_end(v, c);
    }
    static void write(Writer& w, const std::map<std::string, T>& m) {
        w.begin_object();
        for (const auto& [k, e] : m) {
            w.key(k);
            Codec<T>::write(w, e);
        }
        w.end_object();
    }
};

// ----- records ---------------------------------------------------------------

struct NoDefault {};
// A missing key takes the member type's own empty value.
struct DefaultEmpty {};
inline constexpr DefaultEmpty dflt{};

template <class T, class M, class D>
struct FieldDesc {
    std::string_view key;
    M T::*member;
    D def;
};

template <class T, class M>
constexpr FieldDesc<T, M, NoDefault> field(std::string_view key, M T::*member) {
    return {key, member, {}};
}
template <class T, class M, class D>
constexpr FieldDesc<T, M, D> field(std::string_view key, M T::*member, D def) {
    return {key, member, def};
}

template <class X>
struct is_optional : std::false_type {};
template <class X>
struct is_optional<std::optional<X>> : std::true_type {};

namespace detail {

template <class T, class M, class D>
bool apply_default(T& out, const FieldDesc<T, M, D>& f) {
    if constexpr (!std::is_same_v<D, NoDefault>) {
        if constexpr (std::is_same_v<D, DefaultEmpty>) out.*(f.member) = M{};
        else out.*(f.member) = static_cast<M>(f.def());
        return true;
    } else if constexpr (is_optional<M>::value) {
        (out.*(f.member)).reset();
        return true;
    } else {
        return false;
    }
}

template <class T, class Tuple, std::size_t... I>
int find_field(const Tuple& fs, std::string_view key, std::index_sequence<I...>) {
    int found = -1;
    (void)((std::get<I>(fs).key == key ? (found = static_cast<int>(I), true) : false) || ...);
    return found;
}

template <class T, class Tuple, std::size_t... I>
void read_field_at(const Tuple& fs, int idx, const Value& v, T& out, const Ctx& c, std::index_sequence<I...>) {
    (void)((idx == static_cast<int>(I) ? (read_into(v, out.*(std::get<I>(fs).member), c), true) : false) || ...);
}

template <class T>
std::string record_name() {
    return "struct " + std::string(Record<T>::name);
}

}  // namespace detail

// Reads the keys of a record from an object. `skip` names a key that belongs
// to an enclosing reader (the tag of an internally tagged variant).
template <class T>
void read_record_object(const Value& v, T& out, const Ctx& c, std::string_view skip = {}) {
    const auto& fs = Record<T>::fields();
    constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(fs)>>;
    auto seq = std::make_index_sequence<N>{};
    std::array<bool, N> seen{};
    const auto members = v.members();
    std::array<std::size_t, N> last{};
    if (c.last_wins) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            int idx = detail::find_field<T>(fs, members[i].first, seq);
            if (idx >= 0) last[static_cast<std::size_t>(idx)] = i;
        }
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& [key, val] = members[i];
        if (!skip.empty() && key == skip) continue;
        int idx = detail::find_field<T>(fs, key, seq);
        if (idx < 0) {
            // Skipped, but a value the text broke off in is still a fault.
            check_end(val, c);
            continue;
        }
        if (c.last_wins && last[static_cast<std::size_t>(idx)] != i) continue;
        if (seen[static_cast<std::size_t>(idx)]) throw_at(c, after_key_pos(c, val), "duplicate field `" + key + "`");
        seen[static_cast<std::size_t>(idx)] = true;
        try {
            detail::read_field_at(fs, idx, val, out, c, seq);
        } catch (ReadError& e) {
            if (!e.positioned && c.positions) {
                e.pos = after_member_pos(c, val);
                e.positioned = true;
            }
            throw;
        }
    }
    check_end(v, c);
    std::apply(
        [&](const auto&... f) {
            std::size_t i = 0;
            (
                [&] {
                    if (!seen[i] && !detail::apply_default(out, f)) {
                        throw_at(c, end_pos(c, v), "missing field `" + std::string(f.key) + "`");
                    }
                    ++i;
                }(),
                ...);
        },
        fs);
}

// The array form: the values in declaration order.
template <class T>
void read_record_array(const Value& v, T& out, const Ctx& c) {
    const auto& fs = Record<T>::fields();
    constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(fs)>>;
    auto seq = std::make_index_sequence<N>{};
    const auto items = v.items();
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (i < items.size()) {
                        detail::read_field_at(fs, static_cast<int>(i), items[i], out, c, seq);
                    } else if (check_end(v, c), !detail::apply_default(out, f)) {
                        throw_at(c, end_pos(c, v),
                                 "invalid length " + std::to_string(i) + ", expected " + detail::record_name<T>() +
                                     " with " + std::to_string(N) + (N == 1 ? " element" : " elements"));
                    }
                    ++i;
                }(),
                ...);
        },
        fs);
    check_end(v, c);
    if (items.size() > N) {
        throw_at(c, end_pos(c, v),
                 "invalid length " + std::to_string(items.size()) + ", expected fewer elements in array");
    }
}

// The keys and values of a record inside an object the caller has opened
// (after the tag of an internally tagged variant).
template <class T>
void write_record_fields(Writer& w, const T& x) {
    std::apply(
        [&](const auto&... f) {
            ((w.key(f.key), Codec<std::remove_cvref_t<decltype(x.*(f.member))>>::write(w, x.*(f.member))), ...);
        },
        Record<T>::fields());
}

template <class T>
void write_record(Writer& w, const T& x) {
    w.begin_object();
    write_record_fields(w, x);
    w.end_object();
}

template <class T>
struct Codec<T, std::void_t<decltype(Record<T>::name)>> {
    static void read(const Value& v, T& out, const Ctx& c) {
        if (v.is_object()) read_record_object(v, out, c);
        else if (v.is_array()) read_record_array(v, out, c);
        else invalid_type(c, v, detail::record_name<T>());
    }
    static void write(Writer& w, const T& x) { write_record(w, x); }
};

// ----- entry points -----------------------------------------------------------

// Reads a value taken from the command channel: the fault text has no place.
template <class T>
tl::expected<T, std::string> read_value(const Value& v) {
    T out{};
    try {
        read_into(v, out, Ctx{false, nullptr, {}, false});
    } catch (ReadError& e) {
        return tl::unexpected(std::move(e.message));
    }
    return out;
}

std::string with_pos(const std::string& message, Pos pos);

namespace detail {

template <class T>
tl::expected<T, std::string> read_parsed(std::string_view text, std::span<const std::string_view> top_keys) {
    Value doc;
    std::optional<ParseError> syntax = parse_partial(text, doc, top_keys);
    T out{};
    try {
        read_into(doc, out, Ctx{true, syntax ? &*syntax : nullptr, text, false});
    } catch (ReadError& e) {
        return tl::unexpected(with_pos(e.message, e.pos));
    }
    // A codec that stops short of the broken part still gets no value.
    if (syntax) return tl::unexpected(syntax->text());
    return out;
}

}  // namespace detail

// Reads a whole text (a file): syntax and typed faults end in " at line L
// column C". Of several faults the one that stands first in the text is
// reported, whatever its kind.
template <class T>
tl::expected<T, std::string> read_text(std::string_view text) {
    return detail::read_parsed<T>(text, {});
}

// As read_text for a record, with the same answers; the values of keys the
// record does not define are checked as JSON but not kept, so that a file
// costs memory in proportion to what is read of it.
template <class T>
tl::expected<T, std::string> read_record_text(std::string_view text) {
    static const auto keys = std::apply(
        [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, Record<T>::fields());
    return detail::read_parsed<T>(text, keys);
}

template <class T>
void write(Writer& w, const T& x) {
    Codec<T>::write(w, x);
}

template <class T>
std::string to_json(const T& x) {
    Writer w(false);
    Codec<T>::write(w, x);
    return w.take();
}

template <class T>
std::string to_json_pretty(const T& x) {
    Writer w(true);
    Codec<T>::write(w, x);
    return w.take();
}

}  // namespace cvt::json
