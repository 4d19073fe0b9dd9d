#pragma once
// An argument record whose fields its command reads itself: the channel
// only checks that it has the shape of a record.

#include <algorithm>
#include <cstddef>
#include <string>

#include "json/read.h"

namespace cvt::app {

template <std::size_t N>
struct RecordName {
    char s[N];
    constexpr RecordName(const char (&a)[N]) { std::copy_n(a, N, s); }
};

template <RecordName Name>
struct Opaque {
    json::Value value;
};

}  // namespace cvt::app

namespace cvt::json {
template <app::RecordName Name>
struct Codec<app::Opaque<Name>> {
    static void read(const Value& v, app::Opaque<Name>& out, const Ctx& c) {
        if (!v.is_object() && !v.is_array()) invalid_type(c, v, std::string("struct ") + Name.s);
        out.value = v;
    }
    static void write(Writer& w, const app::Opaque<Name>& x) { write_value(w, x.value); }
};
}  // namespace cvt::json
