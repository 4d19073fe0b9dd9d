/*
 * Holds the JSON value tree, the parser that builds it, and helpers that turn byte offsets and
 * values into text for messages. A Value keeps small data inline and owns at most one heap block,
 * for a long string, an array's elements or an object's members; copying, moving and growing are
 * arranged so that each block has one owner. Parsing makes two passes over the text: the first
 * counts the elements of the containers, the second descends recursively and fills the values in
 * place. The first fault ends the second pass with a message and a position. What was read up to
 * then stays in the tree, which parse_partial hands to its caller and parse drops.
 */
#include "json/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "json/numfmt.h"
#include "text/utf8.h"

namespace cvt::json {

namespace {

// Header and elements share one allocation. Only the header is constructed here: the slots are raw
// memory, so elements must be made with placement new, and only the first `size` slots ever hold
// objects. Whoever frees the block destroys those elements first and then calls ::operator delete
// on the header's address.
template <class B>
B* allocate_block(std::size_t cap, std::size_t elem) {
    void* raw = ::operator new(sizeof(B) + cap * elem);
    auto* b = new (raw) B();
    b->cap = static_cast<std::uint32_t>(cap);
    return b;
}

// Header of a string too long to sit inside a Value. Its characters follow directly in the same
// allocation, with no terminating zero, so the size is the only thing that bounds them.
struct HeldString {
    std::size_t size = 0;
    char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
};

}  // namespace

// Frees what the value owns and leaves it Null, so a second call does nothing. The offset and
// flags are left alone on purpose of use: the parser sets them before it calls assign_string,
// which comes through here, and they must survive.
void Value::release() noexcept {
    switch (kind_) {
        case Kind::String:
            // Only a held string owns memory; with any other length the characters are inline and
            // p_ is not a pointer. HeldString needs no destructor call.
            if (len_ == kHeld) ::operator delete(p_);
            break;
        case Kind::Array:
            if (auto* b = block<Value>()) {
                for (std::uint32_t i = 0; i < b->size; ++i) b->data()[i].~Value();
                ::operator delete(b);
            }
            break;
        case Kind::Object:
            if (auto* b = block<Member>()) {
                for (std::uint32_t i = 0; i < b->size; ++i) b->data()[i].~Member();
                ::operator delete(b);
            }
            break;
        default: break;
    }
    kind_ = Kind::Null;
    len_ = 0;
    u_ = 0;
}

Value::Value(const Value& other) : kind_(other.kind_), flags_(other.flags_), len_(other.len_), offset_(other.offset_) {
    // Copies the raw payload, which is all that scalars and inline strings need. For the owning
    // kinds this briefly duplicates the other value's pointer, so each case below must replace it
    // before anything can free it.
    u_ = other.u_;
    switch (kind_) {
        case Kind::String:
            if (len_ == kHeld) {
                // assign_string releases the current content first. Without this reset to Null it
                // would free the buffer that still belongs to `other`, and then read from it.
                kind_ = Kind::Null;
                len_ = 0;
                assign_string(other.as_view());
            }
            break;
        case Kind::Array: {
            p_ = nullptr;
            auto src = other.items();
            if (src.empty()) break;
            // Room for exactly the elements copied, so the first push onto the copy has to grow
            // it. The size rises only after an element is constructed, which keeps it equal to the
            // number of live slots.
            auto* b = allocate_block<Block<Value>>(src.size(), sizeof(Value));
            p_ = b;
            for (const auto& v : src) {
                new (b->data() + b->size) Value(v);
                ++b->size;
            }
            break;
        }
        case Kind::Object: {
            p_ = nullptr;
            auto src = other.members();
            if (src.empty()) break;
            auto* b = allocate_block<Block<Member>>(src.size(), sizeof(Member));
            p_ = b;
            for (const auto& m : src) {
                new (b->data() + b->size) Member(m);
                ++b->size;
            }
            break;
        }
        default: break;
    }
}

Value& Value::operator=(const Value& other) {
    // Copies into a temporary first and then moves it in, so `other` may be an element of this
    // value, and a copy that throws leaves this value as it was.
    if (this != &other) *this = Value(other);
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    // `other` may live inside this value: take it before letting go.
    Value taken(std::move(other));
    release();
    kind_ = taken.kind_;
    flags_ = taken.flags_;
    len_ = taken.len_;
    offset_ = taken.offset_;
    u_ = taken.u_;
    // The payload now has two holders; emptying `taken` by hand leaves this value as the only
    // owner when `taken` goes out of scope.
    taken.kind_ = Kind::Null;
    taken.len_ = 0;
    taken.u_ = 0;
    return *this;
}

// Strings that fit in chars_ are stored inline with their length in len_; longer ones get a heap
// buffer and the marker kHeld in its place. The old content is released before `s` is read, so `s`
// must not point into this value's own text.
void Value::assign_string(std::string_view s) {
    release();
    kind_ = Kind::String;
    if (s.size() <= sizeof chars_) {
        len_ = static_cast<std::uint8_t>(s.size());
        if (!s.empty()) std::memcpy(chars_, s.data(), s.size());
        return;
    }
    auto* h = new (::operator new(sizeof(HeldString) + s.size())) HeldString();
    h->size = s.size();
    std::memcpy(h->data(), s.data(), s.size());
    len_ = kHeld;
    p_ = h;
}

// The view points into the heap buffer or, for a short string, into the Value itself. It therefore
// ends when the value is changed or destroyed, and for a short string also when the Value is moved
// to another place, as happens to elements when their array grows.
std::string_view Value::as_view() const noexcept {
    if (kind_ != Kind::String) return {};
    if (len_ != kHeld) return std::string_view(chars_, len_);
    auto* h = static_cast<HeldString*>(p_);
    return std::string_view(h->data(), h->size);
}

// Gives an empty span for any other kind and for an array that has no block yet, so callers can
// loop without checking the kind. The span points into the block and must not be used after a push
// or reserve that replaces it.
std::span<const Value> Value::items() const noexcept {
    if (kind_ != Kind::Array || !p_) return {};
    auto* b = block<Value>();
    return {b->data(), b->size};
}

std::span<Value> Value::items() noexcept {
    if (kind_ != Kind::Array || !p_) return {};
    auto* b = block<Value>();
    return {b->data(), b->size};
}

std::span<const Member> Value::members() const noexcept {
    if (kind_ != Kind::Object || !p_) return {};
    auto* b = block<Member>();
    return {b->data(), b->size};
}

std::span<Member> Value::members() noexcept {
    if (kind_ != Kind::Object || !p_) return {};
    auto* b = block<Member>();
    return {b->data(), b->size};
}

// Moves what the block holds into one of room for `want`.
void Value::grow(std::size_t want) {
    // The new capacity is exactly `want`; doubling is left to push and add. Each element is moved
    // and its old slot destroyed at once, and then the old block is freed without running
    // destructors again. A kind that is neither array nor object is left untouched, so reserve has
    // an effect only once the kind is set.
    if (kind_ == Kind::Array) {
        auto* old = block<Value>();
        if (old && old->cap >= want) return;
        auto* b = allocate_block<Block<Value>>(want, sizeof(Value));
        if (old) {
            for (std::uint32_t i = 0; i < old->size; ++i) {
                new (b->data() + i) Value(std::move(old->data()[i]));
                old->data()[i].~Value();
            }
            b->size = old->size;
            ::operator delete(old);
        }
        p_ = b;
    } else if (kind_ == Kind::Object) {
        auto* old = block<Member>();
        if (old && old->cap >= want) return;
        auto* b = allocate_block<Block<Member>>(want, sizeof(Member));
        if (old) {
            for (std::uint32_t i = 0; i < old->size; ++i) {
                new (b->data() + i) Member(std::move(old->data()[i]));
                old->data()[i].~Member();
            }
            b->size = old->size;
            ::operator delete(old);
        }
        p_ = b;
    }
}

void Value::reserve(std::size_t n) {
    if (n > 0) grow(n);
}

// The argument is taken by value, so pushing a copy of one of this array's own elements is sound:
// the copy exists before grow moves the elements. A value of another kind is first replaced by an
// empty array, losing its content, offset and flags.
void Value::push(Value v) {
    if (kind_ != Kind::Array) *this = array();
    auto* b = block<Value>();
    const std::size_t size = b ? b->size : 0;
    // Without a reserve the capacity goes 4, 8, 16 and so on. After a reserve it goes on from the
    // exact count: a full block of 5 grows to 10.
    if (!b || b->size == b->cap) grow(std::max<std::size_t>(4, size * 2));
    // grow may have replaced the block, so the pointer read before it can be stale.
    b = block<Value>();
    new (b->data() + b->size) Value(std::move(v));
    ++b->size;
}

// Appends without looking for an equal key, so duplicates can stand side by side and members keep
// the order in which they were added. The parser relies on this to let a reader see a repeated
// key.
void Value::add(std::string key, Value v) {
    if (kind_ != Kind::Object) *this = object();
    auto* b = block<Member>();
    const std::size_t size = b ? b->size : 0;
    if (!b || b->size == b->cap) grow(std::max<std::size_t>(4, size * 2));
    b = block<Member>();
    new (b->data() + b->size) Member(std::move(key), std::move(v));
    ++b->size;
}

// Searches from the back, so the last of several equal keys wins: for {"a":1,"a":2} the key a
// gives 2. The cost is linear in the number of members. A value that is no object has no members
// and gives nullptr. The pointer lasts only until the members move.
const Value* Value::find(std::string_view key) const noexcept {
    auto ms = members();
    for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
        if (it->first == key) return &it->second;
    }
    return nullptr;
}

void Value::set(std::string key, Value v) {
    for (auto& m : members()) {
        if (m.first == key) {
            m.second = std::move(v);
            return;
        }
    }
    add(std::move(key), std::move(v));
}

Pos pos_at(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return Pos{line, static_cast<std::uint32_t>(offset - line_start)};
}

// Finds where the value starting at `at` ends, without parsing it: for "[1,2],3" from 0 the
// bracket depth returns to zero at index 4 and the result is 5, for "12, 3" it is 2, the comma.
// `at` must be the value's first byte, since a blank there ends the scan at once. Bracket kinds
// are not matched against each other, and a value that never closes runs to the end of the text.
std::size_t end_offset(std::string_view text, std::size_t at) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') {
                in_string = false;
                if (depth == 0) return i + 1;
            }
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{': ++depth; break;
            case ']':
            case '}':
                // A closing bracket at depth zero belongs to the container around a bare number or
                // word, so it is not part of the value.
                if (depth == 0) return i;
                if (--depth == 0) return i + 1;
                break;
            default:
                if (depth == 0) {
                    const bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                       c == '-' || c == '+' || c == '.';
                    if (!token) return i;
                }
        }
    }
    return text.size();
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
            for (char c : v.as_view()) {
                // char may be signed, which would make UTF-8 bytes negative and thus smaller than
                // 0x20; the unsigned copy keeps them out of the control range.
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

// Recursive descent over a text that it only points to, so the text must outlive the parser.
// Methods return false on a fault after recording it through error or peek_error, and callers pass
// the false up without touching the record, so the first fault is the one reported. One parser
// serves one run, because the cursor and the container index are not rewound.
class Parser {
public:
    explicit Parser(std::string_view t, std::span<const std::string_view> top_keys = {}, bool verbatim = false)
        : p_(t.data()), b_(t.data()), e_(t.data() + t.size()), top_keys_(top_keys), verbatim_(verbatim) {
        count_elements(t);
    }

    // The whole text must be one value with nothing but blanks around it. When only the trailing
    // text is at fault, `v` is already complete and is not marked broken.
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
    // Initialised from b_, so it must stay declared after it: members are initialised in
    // declaration order.
    const char* line_start_ = b_;
    const char* fail_msg_ = "";
    Pos fail_pos_;
    // When not empty, the keys of the outermost object whose values are
    // kept; any other member's value is read (every fault of it found) but
    // its arrays and objects keep no elements, so that a long value nobody
    // reads costs no memory.
    std::span<const std::string_view> top_keys_;
    // Strings keep raw control characters and bytes that begin no UTF-8
    // character as they stand (`parse_verbatim_strings`).
    bool verbatim_ = false;
    // Set while reading the value of a member that top_keys_ leaves out. Containers then parse
    // their content into temporaries instead of storing it.
    bool discard_ = false;
    // Buffer for string values, kept between them to save allocations. Keys use a string of their
    // own, since that one is moved into the member.
    std::string scratch_;
    // The element count of each array and object, in the order they open,
    // taken on the text before the tree is built: each container is given
    // its room once, never grown by doubling (which would hold up to three
    // times its elements while it moves them).
    std::vector<std::uint32_t> counts_;
    std::size_t next_container_ = 0;

    // Must be advanced once for every container the parser opens, in the order count_elements met
    // them, or all later containers get a neighbour's count. When the counts run out, 0 makes
    // reserve do nothing and push or add grows as needed.
    std::uint32_t next_count() { return next_container_ < counts_.size() ? counts_[next_container_++] : 0; }

    // A count for a text that is not sound may be wrong; it is only room.
    void count_elements(std::string_view t) {
        // The top bit of a count marks a container in which something other than blanks was seen,
        // which tells "[]" from "[1]" though neither has a comma.
        static constexpr std::uint32_t kStarted = 0x80000000u;
        std::vector<std::uint32_t> open;  // indexes into counts_
        bool in_string = false;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const char c = t[i];
            if (in_string) {
                if (c == '\\') ++i;
                else if (c == '"') in_string = false;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            // Runs before the switch so that an opening bracket marks its parent and not itself.
            // For [[],{"a":1}] the outer array is marked and has one comma, the inner array stays
            // unmarked and the object is marked without a comma, giving the counts 2, 0, 1.
            if (!open.empty() && c != ']' && c != '}') counts_[open.back()] |= kStarted;
            switch (c) {
                case '"': in_string = true; break;
                case '[':
                case '{':
                    // The parser refuses nesting this deep, so later counts would not be used.
                    // Setting i to the end stops the scan after this bracket is recorded.
                    if (open.size() >= static_cast<std::size_t>(kMaxDepth)) i = t.size();
                    open.push_back(static_cast<std::uint32_t>(counts_.size()));
                    counts_.push_back(0);
                    break;
                case ']':
                case '}':
                    if (open.empty()) i = t.size();
                    else open.pop_back();
                    break;
                case ',':
                    if (!open.empty()) ++counts_[open.back()];
                    break;
                default: break;
            }
        }
        // A started container holds one element more than its commas.
        for (auto& n : counts_) n = (n & kStarted) ? (n & ~kStarted) + 1 : n;
    }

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
    // For a fault in a byte already consumed: the column counts up to and including that byte.
    // With "nulx" the x has been taken, so the column is 4.
    bool error(const char* m) {
        fail_msg_ = m;
        fail_pos_ = fault_at(p_);
        return false;
    }
    // For a fault in the byte under the cursor, which has not been consumed and is therefore added
    // to the column. In "[1,]" the cursor is at index 3 and the column is 4. At the end of the
    // text there is no byte to add.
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

    // Each level of the recursion marks its own value as the failure passes up, so in a partial
    // tree the kBroken flags lead from the root down to the value where reading stopped.
    bool value(Value& v, int depth) {
        if (value_inner(v, depth)) return true;
        v.flags_ |= Value::kBroken;
        return false;
    }

    // Expects a fresh Null value: "false" sets no flag and relies on kTrue being clear. Scalars
    // get their kind only when read in full, so a broken literal or number stays Null.
    bool value_inner(Value& v, int depth) {
        skip_ws();
        if (p_ == e_) return peek_error("EOF while parsing a value");
        // The offset field has 32 bits, so places further into a text are all held at the largest
        // value instead of wrapping round to a wrong small one.
        v.offset_ = static_cast<std::uint32_t>(std::min<std::size_t>(p_ - b_, UINT32_MAX));
        v.flags_ &= static_cast<std::uint8_t>(~Value::kAtKey);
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
                v.flags_ |= Value::kTrue;
                break;
            case 'f':
                ++p_;
                if (!ident("alse")) return false;
                v.kind_ = Kind::Bool;
                break;
            case '"':
                ++p_;
                scratch_.clear();
                if (!string(scratch_)) return false;
                v.assign_string(scratch_);
                break;
            case '[':
                // The kind is known before the depth is checked: a reader that
                // wants no array refuses its type, as it would at any depth.
                v.kind_ = Kind::Array;
                // depth is this call's own copy, so siblings start from the same number. With a
                // limit of n, n - 1 nested containers are read and the next one is refused.
                if (--depth == 0) return peek_error("recursion limit exceeded");
                ++p_;
                if (!discard_) v.reserve(next_count());
                else ++next_container_;
                if (!array(v, depth)) return false;
                break;
            case '{':
                v.kind_ = Kind::Object;
                if (--depth == 0) return peek_error("recursion limit exceeded");
                ++p_;
                if (!discard_) v.reserve(next_count());
                else ++next_container_;
                if (!object(v, depth)) return false;
                break;
            default:
                if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
                    if (!number(v)) return false;
                } else {
                    return peek_error("expected value");
                }
        }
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
                // The element is put in place before it is read, so a fault leaves the part
                // already read in the tree. The reference to it stays valid because reading it
                // changes only its own content, never this array's block.
                v.push(Value());
                if (!value(v.items().back(), depth)) return false;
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
            // Every pass begins with the cursor on a byte that is not blank and not past the end;
            // the checks before the loop and at its foot see to that.
            if (*p_ != '"') return peek_error("key must be a string");
            ++p_;
            std::string key;
            if (!string(key)) return false;
            if (discard_) {
                if (!dropped_member(depth)) return false;
            } else {
                // The outermost container runs with depth kMaxDepth - 1, so the key filter applies
                // to it alone. If the root is an array, the objects inside it are deeper and keep
                // all their members.
                const bool keep = depth != kMaxDepth - 1 || kept_at_top(key);
                // The member exists as soon as its key does: a repeated key is
                // refused before a fault in what follows it.
                v.add(std::move(key), Value());
                skip_ws();
                Value& mv = v.members().back().second;
                // Until the value starts, it stands where the key ended.
                mv.offset_ = static_cast<std::uint32_t>(std::min<std::size_t>(p_ - b_, UINT32_MAX));
                mv.flags_ |= Value::kAtKey;
                if (p_ == e_) {
                    mv.flags_ |= Value::kBroken;
                    return peek_error("EOF while parsing an object");
                }
                if (*p_ != ':') {
                    mv.flags_ |= Value::kBroken;
                    return peek_error("expected `:`");
                }
                ++p_;
                discard_ = !keep;
                const bool read = value(mv, depth);
                // This branch is reached only when nothing is being discarded, so plain false
                // restores the earlier state, and it must do so before the next member is read.
                discard_ = false;
                if (!read) return false;
                skip_ws();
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
        // Leaves the cursor past the blanks, as the kept branch does, because both go on to the
        // same check for a comma or closing brace.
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
        // With fewer than four bytes left the cursor goes to the end, so the fault is placed at
        // the end of the text.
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

    // Picks the shortest UTF-8 form: 0xE9 gives C3 A9, 0x20AC gives E2 82 AC and 0x1F600 gives F0
    // 9F 98 80. Surrogates must have been joined or refused before the call.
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

    // Starts after the opening quote and consumes the closing one. Text is appended to `out`,
    // which the caller supplies empty. Runs of plain ASCII are copied in one piece, and only
    // quotes, backslashes, control characters and bytes from 0x80 up leave the fast loop.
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
                // The single byte is copied as it stands and the scan resumes at the next one, so
                // a sound character after it is still recognised.
                if (n == 0 && verbatim_) n = 1;
                if (n == 0) {
                    ++p_;
                    return error("invalid unicode code point");
                }
                out.append(p_, n);
                p_ += n;
                continue;
            }
            if (c < 0x20 && verbatim_) {
                out += static_cast<char>(c);
                ++p_;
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

    // Checks the JSON grammar by hand while gathering the digits, then picks the kind: whole
    // numbers without a minus are UInt, even small ones, negative ones are Int, and those with a
    // fraction or exponent, or too large for 64 bits, are Float. Readers of integers must
    // therefore accept both integer kinds.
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
                // Tests before multiplying, so mag never wraps. For 18446744073709551615 the last
                // step compares 1844674407370955161 with the same number and passes; with a final
                // 6 the bound is one lower and the flag is set. From then on mag is not used and
                // the number is read as a float.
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
                // The magnitude 2^63 has no positive int64 form to negate, so it is mapped to
                // INT64_MIN directly.
                v.i_ = mag == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(mag);
                return true;
            }
        }
        double d = 0.0;
        // Reads from the start of the number, minus included, so -0 comes out as -0.0. The end is
        // the cursor, which the checks above have placed just after the last digit.
        auto r = std::from_chars(s, p_, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow is refused.
            bool tiny = false;
            // The library reports both directions with the same code. 1e-400 has a minus after its
            // e and becomes 0.0, while 1e400 is refused.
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
    // Clears earlier content, since the parser expects a fresh value. `text` must not be a view
    // into `out`, because this frees it before it is read.
    out = Value();
    return Parser(text, top_keys).run(out);
}

// All or nothing: on a fault the partial tree is destroyed with `v` and only the error is
// returned.
tl::expected<Value, ParseError> parse(std::string_view text) {
    Value v;
    if (auto err = Parser(text).run(v)) return tl::unexpected(std::move(*err));
    return v;
}

tl::expected<Value, ParseError> parse_verbatim_strings(std::string_view text) {
    Value v;
    if (auto err = Parser(text, {}, true).run(v)) return tl::unexpected(std::move(*err));
    return v;
}

std::optional<ParseError> parse_partial(std::string_view text, Value& out) {
    out = Value();
    return Parser(text).run(out);
}

}  // namespace cvt::json
