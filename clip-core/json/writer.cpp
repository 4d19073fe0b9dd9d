/*
 * Turns a sequence of calls into JSON text, and a Value tree into the same calls. A stack with one
 * frame per open array or object holds what decides the next separator: whether something stands
 * in it already, and whether a key has just been written. The value methods go through
 * before_value, which settles the comma and line break, and then append their own text. The caller
 * must close what it opens and write one value after a key, for the order is not checked here.
 */
#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "json/numfmt.h"
#include "json/value.h"

namespace cvt::json {

// Plain bytes are copied in runs, with `run` marking the first byte not yet copied. Bytes from
// 0x80 up pass through unchanged, so UTF-8 text stays as it is and is not validated.
void append_escaped(std::string& out, std::string_view s) {
    static const char* hexd = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out += hexd[c >> 4];
                out += hexd[c & 0xF];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void Writer::newline_indent() {
    out_ += '\n';
    out_.append(stack_.size() * 2, ' ');
}

void Writer::before_value() {
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    // key() has already written the comma, the indent and the colon, so a member's value needs no
    // separator; the flag is spent on this one value.
    if (f.after_key) {
        f.after_key = false;
        return;
    }
    // An array element.
    if (f.has_value) out_ += ',';
    if (pretty_) newline_indent();
    f.has_value = true;
}

void Writer::null() {
    before_value();
    out_ += "null";
}
void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::u64(std::uint64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::f32(float v) {
    // null() calls before_value itself, so this test has to come first; otherwise an array element
    // would get two commas.
    if (!std::isfinite(v)) return null();
    before_value();
    append_f32(out_, v);
}

void Writer::f64(double v) {
    if (!std::isfinite(v)) return null();
    before_value();
    append_f64(out_, v);
}

void Writer::string(std::string_view s) {
    before_value();
    append_escaped(out_, s);
}

void Writer::raw(std::string_view json) {
    before_value();
    out_ += json;
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    stack_.push_back(Frame{});
}

void Writer::key(std::string_view k) {
    Frame& f = stack_.back();
    if (f.has_value) out_ += ',';
    if (pretty_) newline_indent();
    f.has_value = true;
    append_escaped(out_, k);
    out_ += pretty_ ? ": " : ":";
    f.after_key = true;
}

void Writer::end_object() {
    bool had = stack_.back().has_value;
    // Popped before indenting, so that the brace stands one level further out than the members. An
    // object without members stays "{}" even when pretty.
    stack_.pop_back();
    if (pretty_ && had) newline_indent();
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    stack_.push_back(Frame{});
}

void Writer::end_array() {
    bool had = stack_.back().has_value;
    stack_.pop_back();
    if (pretty_ && had) newline_indent();
    out_ += ']';
}

void write_value(Writer& w, const Value& v) {
    switch (v.kind()) {
        case Kind::Null: w.null(); break;
        case Kind::Bool: w.boolean(v.as_bool()); break;
        case Kind::Int: w.i64(v.as_int()); break;
        case Kind::UInt: w.u64(v.as_uint()); break;
        case Kind::Float: w.f64(v.as_float()); break;
        case Kind::String: w.string(v.as_view()); break;
        case Kind::Array:
            w.begin_array();
            for (const auto& i : v.items()) write_value(w, i);
            w.end_array();
            break;
        case Kind::Object:
            w.begin_object();
            for (const auto& [k, m] : v.members()) {
                w.key(k);
                write_value(w, m);
            }
            w.end_object();
            break;
    }
}

std::string to_compact(const Value& v) {
    Writer w(false);
    write_value(w, v);
    return w.take();
}

std::string to_pretty(const Value& v) {
    Writer w(true);
    write_value(w, v);
    return w.take();
}

void sort_keys(Value& v) {
    if (v.is_array()) {
        for (auto& i : v.items()) sort_keys(i);
    } else if (v.is_object()) {
        auto m = v.members();
        // Stability keeps equal keys in document order, so the last of a group is the last
        // written: b, a=1, a=2 sorts to a=1, a=2, b, and a=1 is then dropped.
        std::stable_sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // A map keeps one value per key: the last one written.
        v.keep_members([&](std::size_t i) { return i + 1 == m.size() || m[i + 1].first != m[i].first; });
        // Fetched anew, since m still has the length from before the duplicates went.
        for (auto& e : v.members()) sort_keys(e.second);
    }
}

}  // namespace cvt::json
