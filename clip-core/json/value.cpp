#include "json/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/numfmt.h"
#include "text/utf8.h"

namespace cvt::json {

const Value* Value::find(std::string_view key) const noexcept {
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        if (it->first == key) return &it->second;
    }
    return nullptr;
}

void Value::set(std::string key, Value v) {
    for (auto& m : members_) {
        if (m.first == key) {
            m.second = std::move(v);
            return;
        }
    }
    members_.emplace_back(std::move(key), std::move(v));
    member_pos_.emplace_back();
}

std::string ParseError::text() const {
    return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.col);
}

std::string describe(const Value& v) {
    switch (v.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
        case Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
        case Kind::Float: return "floating point `" + display_f64(v.as_float()) + "`";
        case Kind::String: {
            // The string in double quotes: a quote or backslash gets a
            // backslash; \n, \r, \t and \0 keep their short escapes; any other
            // control character (below 0x20, or 0x7f) is written \u{hex} with
            // no leading zeros; everything else, UTF-8 included, stands as is.
            static const char* hexd = "0123456789abcdef";
            std::string out = "string \"";
            for (char c : v.as_string()) {
                auto u = static_cast<unsigned char>(c);
                switch (c) {
                    case '"': out += "\\\""; break;
                    case '\\': out += "\\\\"; break;
                    case '\n': out += "\\n"; break;
                    case '\r': out += "\\r"; break;
                    case '\t': out += "\\t"; break;
                    case '\0': out += "\\0"; break;
                    default:
                        if (u < 0x20 || u == 0x7f) {
                            out += "\\u{";
                            if (u >= 0x10) out += hexd[u >> 4];
                            out += hexd[u & 0xF];
                            out += '}';
                        } else {
                            out += c;
                        }
                }
            }
            out += '"';
            return out;
        }
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return "unknown";
}

namespace {

struct Fail {
    const char* message;
    Pos pos;
};

}  // namespace

class Parser {
public:
    explicit Parser(std::string_view t, std::span<const std::string_view> top_keys = {})
        : p_(t.data()), b_(t.data()), e_(t.data() + t.size()), top_keys_(top_keys) {}

    std::optional<ParseError> run(Value& v) {
        if (!value(v, kMaxDepth)) return ParseError{fail_msg_, fail_pos_};
        skip_ws();
        if (p_ != e_) {
            peek_error("trailing characters");
            return ParseError{fail_msg_, fail_pos_};
        }
        return std::nullopt;
    }

private:
    const char* p_;
    const char* b_;
    const char* e_;
    std::uint32_t line_ = 1;
    const char* line_start_ = b_;
    const char* fail_msg_ = "";
    Pos fail_pos_;
    // When not empty, the keys of the outermost object whose values are
    // kept; any other member's value is read (every fault of it found) but
    // its arrays and objects keep no elements, so that a long value nobody
    // reads costs no memory.
    std::span<const std::string_view> top_keys_;
    bool discard_ = false;

    bool kept_at_top(std::string_view key) const {
        return top_keys_.empty() || std::find(top_keys_.begin(), top_keys_.end(), key) != top_keys_.end();
    }

    // Only blanks hold line feeds in a sound text, and they keep the count.
    Pos pos_at(const char* at) const { return Pos{line_, static_cast<std::uint32_t>(at - line_start_)}; }
    // Position after everything consumed so far.
    Pos here() const { return pos_at(p_); }
    // Position that counts the byte under the cursor too.
    Pos peek_pos() const { return pos_at(p_ < e_ ? p_ + 1 : e_); }

    // The place of a fault. Up to four bytes past the last blank may have
    // been consumed (a hex escape), and a line feed among them counts.
    Pos fault_at(const char* at) const {
        std::uint32_t line = line_;
        const char* start = line_start_;
        for (const char* q = at - line_start_ > 4 ? at - 4 : line_start_; q < at; ++q) {
            if (*q == '\n') {
                ++line;
                start = q + 1;
            }
        }
        return Pos{line, static_cast<std::uint32_t>(at - start)};
    }
    bool error(const char* m) {
        fail_msg_ = m;
        fail_pos_ = fault_at(p_);
        return false;
    }
    bool peek_error(const char* m) {
        fail_msg_ = m;
        fail_pos_ = fault_at(p_ < e_ ? p_ + 1 : e_);
        return false;
    }

    void skip_ws() {
        while (p_ < e_) {
            char c = *p_;
            if (c == ' ' || c == '\t' || c == '\r') {
                ++p_;
            } else if (c == '\n') {
                ++p_;
                ++line_;
                line_start_ = p_;
            } else break;
        }
    }

    bool ident(const char* rest) {
        for (; *rest; ++rest) {
            if (p_ == e_) return error("EOF while parsing a value");
            if (*p_++ != *rest) return error("expected ident");
        }
        return true;
    }

    bool value(Value& v, int depth) {
        if (value_inner(v, depth)) return true;
        v.broken_ = true;
        return false;
    }

    bool value_inner(Value& v, int depth) {
        skip_ws();
        if (p_ == e_) return peek_error("EOF while parsing a value");
        v.start = peek_pos();
        switch (*p_) {
            case 'n':
                ++p_;
                if (!ident("ull")) return false;
                v.kind_ = Kind::Null;
                break;
            case 't':
                ++p_;
                if (!ident("rue")) return false;
                v.kind_ = Kind::Bool;
                v.b_ = true;
                break;
            case 'f':
                ++p_;
                if (!ident("alse")) return false;
                v.kind_ = Kind::Bool;
                v.b_ = false;
                break;
            case '"':
                ++p_;
                if (!string(v.s_)) return false;
                v.kind_ = Kind::String;
                break;
            case '[':
                // The kind is known before the depth is checked: a reader that
                // wants no array refuses its type, as it would at any depth.
                v.kind_ = Kind::Array;
                if (--depth == 0) return peek_error("recursion limit exceeded");
                ++p_;
                if (!array(v, depth)) return false;
                break;
            case '{':
                v.kind_ = Kind::Object;
                if (--depth == 0) return peek_error("recursion limit exceeded");
                ++p_;
                if (!object(v, depth)) return false;
                break;
            default:
                if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
                    if (!number(v)) return false;
                } else {
                    return peek_error("expected value");
                }
        }
        v.end = here();
        return true;
    }

    bool array(Value& v, int depth) {
        skip_ws();
        if (p_ == e_) return peek_error("EOF while parsing a list");
        if (*p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            if (discard_) {
                Value dropped;
                if (!value(dropped, depth)) return false;
            } else {
                v.items_.emplace_back();
                if (!value(v.items_.back(), depth)) return false;
            }
            skip_ws();
            if (p_ == e_) return peek_error("EOF while parsing a list");
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return peek_error("expected `,` or `]`");
            ++p_;
            skip_ws();
            if (p_ == e_) return peek_error("EOF while parsing a value");
            if (*p_ == ']') return peek_error("trailing comma");
        }
    }

    bool object(Value& v, int depth) {
        skip_ws();
        if (p_ == e_) return peek_error("EOF while parsing an object");
        if (*p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            if (*p_ != '"') return peek_error("key must be a string");
            ++p_;
            std::string key;
            if (!string(key)) return false;
            if (discard_) {
                if (!dropped_member(depth)) return false;
            } else {
                const bool keep = depth != kMaxDepth - 1 || kept_at_top(key);
                // The member exists as soon as its key does: a repeated key is
                // refused before a fault in what follows it.
                v.members_.emplace_back(std::move(key), Value());
                skip_ws();
                v.member_pos_.emplace_back(here(), Pos{});
                Value& mv = v.members_.back().second;
                if (p_ == e_) {
                    mv.broken_ = true;
                    return peek_error("EOF while parsing an object");
                }
                if (*p_ != ':') {
                    mv.broken_ = true;
                    return peek_error("expected `:`");
                }
                ++p_;
                discard_ = !keep;
                const bool read = value(mv, depth);
                discard_ = false;
                if (!read) return false;
                skip_ws();
                v.member_pos_.back().second = p_ < e_ && *p_ == '}' ? peek_pos() : here();
            }
            if (p_ == e_) return peek_error("EOF while parsing an object");
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return peek_error("expected `,` or `}`");
            ++p_;
            skip_ws();
            if (p_ == e_) return peek_error("EOF while parsing a value");
            if (*p_ == '}') return peek_error("trailing comma");
        }
    }

    // A member of a value nobody reads, after its key: the same faults as a
    // kept one, nothing kept.
    bool dropped_member(int depth) {
        skip_ws();
        if (p_ == e_) return peek_error("EOF while parsing an object");
        if (*p_ != ':') return peek_error("expected `:`");
        ++p_;
        Value dropped;
        if (!value(dropped, depth)) return false;
        skip_ws();
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The four digits are taken together; a bad one is reported after them.
    bool hex4(std::uint32_t& out) {
        if (e_ - p_ < 4) {
            p_ = e_;
            return error("EOF while parsing a string");
        }
        out = 0;
        bool bad = false;
        for (int i = 0; i < 4; ++i) {
            int h = hex(*p_++);
            if (h < 0) bad = true;
            out = out * 16 + static_cast<std::uint32_t>(h < 0 ? 0 : h);
        }
        if (bad) return error("invalid escape");
        return true;
    }

    static void put_utf8(std::string& s, std::uint32_t cp) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool string(std::string& out) {
        for (;;) {
            const char* run = p_;
            while (p_ < e_) {
                unsigned char c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == e_) return error("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c >= 0x80) {
                std::size_t n = text::valid_sequence_length(std::string_view(p_, static_cast<std::size_t>(e_ - p_)), 0);
                if (n == 0) {
                    ++p_;
                    return error("invalid unicode code point");
                }
                out.append(p_, n);
                p_ += n;
                continue;
            }
            if (c < 0x20) {
                ++p_;
                return error("control character (\\u0000-\\u001F) found while parsing a string");
            }
            ++p_;  // backslash
            if (p_ == e_) return error("EOF while parsing a string");
            char esc = *p_++;
            switch (esc) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // A leading surrogate needs "\u" and a trailing one.
                        for (char want : {'\\', 'u'}) {
                            if (p_ == e_) return error("EOF while parsing a string");
                            if (*p_++ != want) return error("unexpected end of hex escape");
                        }
                        std::uint32_t lo = 0;
                        if (!hex4(lo)) return false;
                        if (lo < 0xDC00 || lo > 0xDFFF) return error("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    put_utf8(out, cp);
                    break;
                }
                default: return error("invalid escape");
            }
        }
    }

    bool number(Value& v) {
        const char* s = p_;
        bool neg = false;
        if (*p_ == '-') {
            neg = true;
            ++p_;
            if (p_ == e_) return peek_error("EOF while parsing a value");
        }
        if (*p_ < '0' || *p_ > '9') return peek_error("invalid number");
        bool is_float = false;
        std::uint64_t mag = 0;
        bool overflow = false;
        if (*p_ == '0') {
            ++p_;
            if (p_ < e_ && *p_ >= '0' && *p_ <= '9') return peek_error("invalid number");
        } else {
            while (p_ < e_ && *p_ >= '0' && *p_ <= '9') {
                std::uint64_t d = static_cast<std::uint64_t>(*p_ - '0');
                if (mag > (UINT64_MAX - d) / 10) overflow = true;
                else mag = mag * 10 + d;
                ++p_;
            }
        }
        if (p_ < e_ && *p_ == '.') {
            is_float = true;
            ++p_;
            if (p_ == e_) return peek_error("EOF while parsing a value");
            if (*p_ < '0' || *p_ > '9') return peek_error("invalid number");
            while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ < e_ && (*p_ == 'e' || *p_ == 'E')) {
            is_float = true;
            ++p_;
            if (p_ < e_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == e_) return peek_error("EOF while parsing a value");
            if (*p_ < '0' || *p_ > '9') return peek_error("invalid number");
            while (p_ < e_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (!is_float && !overflow) {
            if (!neg) {
                v.kind_ = Kind::UInt;
                v.u_ = mag;
                return true;
            }
            // -0 and magnitudes beyond i64 read as floats.
            if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
                v.kind_ = Kind::Int;
                v.i_ = mag == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(mag);
                return true;
            }
        }
        double d = 0.0;
        auto r = std::from_chars(s, p_, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow is refused.
            bool tiny = false;
            for (const char* q = s; q < p_; ++q) {
                if (*q == 'e' || *q == 'E') {
                    tiny = q + 1 < p_ && q[1] == '-';
                    break;
                }
            }
            if (!tiny) return error("number out of range");
            d = neg ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || !std::isfinite(d)) {
            return error("number out of range");
        }
        v.kind_ = Kind::Float;
        v.f_ = d;
        return true;
    }
};

std::optional<ParseError> parse_partial(std::string_view text, Value& out, std::span<const std::string_view> top_keys) {
    out = Value();
    return Parser(text, top_keys).run(out);
}

tl::expected<Value, ParseError> parse(std::string_view text) {
    Value v;
    if (auto err = Parser(text).run(v)) return tl::unexpected(std::move(*err));
    return v;
}

std::optional<ParseError> parse_partial(std::string_view text, Value& out) {
    out = Value();
    return Parser(text).run(out);
}

}  // namespace cvt::json
