#pragma once
// Writes JSON straight into one growing buffer, compact for the command
// channel or pretty (2-space indent) for the files the editor owns.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvt::json {

class Value;

class Writer {
public:
    explicit Writer(bool pretty = false) : pretty_(pretty) { out_.reserve(256); }

    void null();
    void boolean(bool b);
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    // Non-finite floats are written as null.
    void f32(float v);
    void f64(double v);
    void string(std::string_view s);
    // A JSON text written elsewhere, inserted as one value.
    void raw(std::string_view json);

    void begin_object();
    void key(std::string_view k);
    void end_object();
    void begin_array();
    void end_array();

    const std::string& str() const noexcept { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_indent();

    struct Frame {
        bool has_value = false;
        bool after_key = false;
    };
    bool pretty_;
    std::string out_;
    std::vector<Frame> stack_;
};

void append_escaped(std::string& out, std::string_view s);

// Writes a tree as it stands (members in their order).
void write_value(Writer& w, const Value& v);
std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);
// Sorts object keys at every level, the layout of answers built as generic maps.
void sort_keys(Value& v);

}  // namespace cvt::json
