/*
 * Decides whether a manifest offers a newer release and whether a package matches its signature.
 * read_manifest reads the offered version with parse_version, ranks it with compare_versions and
 * fills a Release. For the package, read_minisign first checks all that needs no data, then a
 * MinisignDigest is fed the bytes and tested against the result; verify_minisign runs both steps
 * for data held in memory. signed_version reads the version out of the comment that read_minisign
 * has checked. Only a MinisignDigest carries state from one call to the next.
 */
#include "shell/update.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "json/value.h"
#include "text/unicode_space.h"

namespace cvt::app::shell {

namespace {

// The whole text must be one decimal number without leading zeros: "0" and "10" pass; "", "01",
// "1x" and a value beyond 64 bits fail. On failure out may already have been written.
bool read_u64(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The pieces are views into s, which must outlive them. Empty pieces are kept: "1..2" gives three,
// and an empty text gives one.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto at = s.find(sep, start);
        // For the last piece at is npos; the length is then larger than what is left, and substr
        // cuts it to the end.
        out.push_back(s.substr(start, at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

std::string trim_line_end(std::string_view s) { return std::string(text::trim_end_of(s, "\r \t")); }

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    Version v;
    // The build part is cut off before the dash is looked for, since it may hold one: "1.2.3+a-b"
    // has build "a-b" and no pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
        if (v.build.empty()) return std::nullopt;
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
        if (v.pre.empty()) return std::nullopt;
    }
    auto parts = split(text, '.');
    if (parts.size() != 3 || !read_u64(parts[0], v.major) || !read_u64(parts[1], v.minor) ||
        !read_u64(parts[2], v.patch)) {
        return std::nullopt;
    }
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    auto cmp = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // When either has no pre-release, the one without ranks higher: 1.0.0 comes after 1.0.0-beta.
    // Two without are equal.
    if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
    auto pa = split(a.pre, '.'), pb = split(b.pre, '.');
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        bool na = all_digits(pa[i]), nb = all_digits(pb[i]);
        // Numeric fields compare by value, so beta.2 comes before beta.10, which a text comparison
        // would turn round.
        if (na && nb) {
            std::uint64_t x = 0, y = 0;
            std::from_chars(pa[i].data(), pa[i].data() + pa[i].size(), x);
            std::from_chars(pb[i].data(), pb[i].data() + pb[i].size(), y);
            if (int c = cmp(x, y)) return c;
        } else if (na != nb) {
            // A numeric field ranks below one with other characters: 1.0.0-1 comes before
            // 1.0.0-alpha.
            return na ? -1 : 1;
        } else if (int c = pa[i].compare(pb[i])) {
            return c < 0 ? -1 : 1;
        }
    }
    // With all shared fields equal, the longer list ranks higher: beta comes before beta.1.
    return cmp(pa.size(), pb.size());
}

std::string version_text(const Version& v) {
    std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (!v.pre.empty()) s += "-" + v.pre;
    if (!v.build.empty()) s += "+" + v.build;
    return s;
}

// The first 19 characters are read at fixed columns; from there `at` moves over the fraction and
// the offset and must end exactly at the end of the text. The time is not shifted to another zone.
std::optional<std::string> format_publication_time(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    auto num = [&](std::size_t at, std::size_t len, int& out) {
        if (at + len > t.size()) return false;
        std::string_view s = t.substr(at, len);
        if (!all_digits(s)) return false;
        std::from_chars(s.data(), s.data() + s.size(), out);
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test stands before the direct reads of t[4] to t[16], which have no bounds check
    // of their own; num checks its own range.
    if (!num(0, 4, year) || t.size() < 19 || t[4] != '-' || !num(5, 2, month) || t[7] != '-' || !num(8, 2, day) ||
        (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !num(11, 2, hour) || t[13] != ':' || !num(14, 2, minute) ||
        t[16] != ':' || !num(17, 2, second)) {
        return std::nullopt;
    }
    // Second 60 is let through, as RFC 3339 allows it for leap seconds.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::size_t at = 19;
    std::string frac;
    if (at < t.size() && t[at] == '.') {
        ++at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') frac.push_back(t[at++]);
        if (frac.empty()) return std::nullopt;
    }
    // The fraction is cut to nine digits, not rounded, then loses its closing zeros down to one
    // digit: "250" becomes "25" and "000" becomes "0".
    if (frac.size() > 9) frac.resize(9);
    while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
    if (frac.empty()) frac = "0";
    bool negative = false;
    int off_h = 0, off_m = 0;
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        ++at;
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        negative = t[at] == '-';
        if (!num(at + 1, 2, off_h) || at + 3 >= t.size() || t[at + 3] != ':' || !num(at + 4, 2, off_m)) {
            return std::nullopt;
        }
        if (off_h > 23 || off_m > 59) return std::nullopt;
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != t.size()) return std::nullopt;
    // A zero offset is written with a plus, so "-00:00" becomes "+00:00:00".
    if (off_h == 0 && off_m == 0) negative = false;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", year, month, day, hour, minute,
                  second, frac.c_str(), negative ? '-' : '+', off_h, off_m);
    return std::string(buf);
}

// An empty optional means there is nothing to install; an error means the manifest is unusable.
tl::expected<std::optional<Release>, std::string> read_manifest(std::string_view text, const Version& current,
                                                                std::string_view platform) {
    auto doc = json::parse(text);
    if (!doc) return tl::unexpected(doc.error().text());
    if (!doc->is_object()) return tl::unexpected(std::string("se esperaba un objeto"));
    const json::Value* ver = doc->find("version");
    if (!ver || !ver->is_string()) return tl::unexpected(std::string("falta la versión"));
    auto offered = parse_version(ver->as_string());
    if (!offered) return tl::unexpected("versión no válida: " + ver->as_string());
    // This comes before the platform entry is looked at, so a faulty entry in a manifest that is
    // not newer is no error.
    if (compare_versions(*offered, current) <= 0) return std::optional<Release>();
    const json::Value* platforms = doc->find("platforms");
    const json::Value* entry = platforms && platforms->is_object() ? platforms->find(platform) : nullptr;
    if (!entry) return std::optional<Release>();
    const json::Value* url = entry->is_object() ? entry->find("url") : nullptr;
    const json::Value* sig = entry->is_object() ? entry->find("signature") : nullptr;
    // A platform that is missing offers nothing, but one that is present must carry both texts.
    if (!url || !url->is_string() || !sig || !sig->is_string()) {
        return tl::unexpected("la entrada de " + std::string(platform) + " no tiene url y firma");
    }
    Release r;
    r.version = ver->as_string();
    if (const json::Value* n = doc->find("notes"); n && n->is_string()) r.notes = n->as_string();
    // A missing date, or one that is not a string, leaves the field empty; a string that cannot be
    // read fails the manifest.
    if (const json::Value* d = doc->find("pub_date"); d && d->is_string()) {
        auto f = format_publication_time(d->as_string());
        if (!f) return tl::unexpected("fecha de publicación no válida: " + d->as_string());
        r.date = *f;
    }
    r.url = url->as_string();
    r.signature = sig->as_string();
    return std::optional<Release>(std::move(r));
}

std::optional<std::string> base64_decode(std::string_view text) {
    text = text::trim_end_of(text, "\n\r ");
    // Four characters give three bytes, and the extra three leave room for a last incomplete
    // group; resize then cuts to the decoded length.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    // No characters are named to be ignored and no end pointer is given, so a line break inside
    // the text or missing padding fails the decode.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

std::optional<PublicKey> read_public_key(std::string_view text) {
    std::string line(text);
    // The whole key file, Base64-encoded: its second line holds the key.
    if (auto file = base64_decode(text); file && file->rfind("untrusted comment:", 0) == 0) {
        auto lines = split(*file, '\n');
        if (lines.size() < 2) return std::nullopt;
        // A copy is needed: the lines are views into the decoded file, which is gone after this
        // block.
        line = trim_line_end(lines[1]);
    }
    auto raw = base64_decode(line);
    // Two bytes of algorithm, eight of key id and 32 of key make 42.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
    PublicKey k;
    std::memcpy(k.key_id, raw->data() + 2, 8);
    std::memcpy(k.key, raw->data() + 10, 32);
    return k;
}

// The result says nothing yet about the package: its signature still has to be tested by
// MinisignDigest::verifies.
tl::expected<MinisignSignature, SignatureFault> read_minisign(std::string_view signature, const PublicKey& key) {
    if (sodium_init() < 0) return tl::unexpected(SignatureFault::Malformed);
    std::string text(signature);
    // Text without the comment line in front is taken as Base64 of the whole file.
    if (text.rfind("untrusted comment:", 0) != 0) {
        auto decoded = base64_decode(signature);
        if (!decoded) return tl::unexpected(SignatureFault::Malformed);
        text = std::move(*decoded);
    }
    auto lines = split(text, '\n');
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0) {
        return tl::unexpected(SignatureFault::Malformed);
    }
    auto sig = base64_decode(trim_line_end(lines[1]));
    std::string trusted_line(lines[2]);
    // Only a carriage return is dropped here: closing spaces belong to the signed comment, and
    // trimming them would make the check below fail.
    if (!trusted_line.empty() && trusted_line.back() == '\r') trusted_line.pop_back();
    constexpr std::string_view kTrusted = "trusted comment: ";
    auto global = base64_decode(trim_line_end(lines[3]));
    // Two bytes of algorithm, eight of key id and 64 of signature make 74; the global signature is
    // 64 bytes alone.
    if (!sig || sig->size() != 74 || trusted_line.rfind(kTrusted, 0) != 0 || !global || global->size() != 64) {
        return tl::unexpected(SignatureFault::Malformed);
    }
    if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return tl::unexpected(SignatureFault::Malformed);
    // The key id is compared before the global signature, so a file signed with another key is
    // reported as OtherKey and not as Invalid.
    if (std::memcmp(sig->data() + 2, key.key_id, 8) != 0) return tl::unexpected(SignatureFault::OtherKey);
    MinisignSignature out;
    std::memcpy(out.signature, sig->data() + 10, 64);
    out.trusted_comment = trusted_line.substr(kTrusted.size());
    // The global signature covers the 64 signature bytes followed by the comment, which ties the
    // comment to this one signature.
    std::string signed_comment(reinterpret_cast<const char*>(out.signature), 64);
    signed_comment += out.trusted_comment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key) != 0) {
        return tl::unexpected(SignatureFault::Invalid);
    }
    return out;
}

// If libsodium cannot start, update does nothing and verifies answers false.
MinisignDigest::MinisignDigest() : ready_(sodium_init() >= 0) {
    // No key, and the largest output, 64 bytes; verifies must ask for the same length.
    if (ready_) crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void MinisignDigest::update(std::string_view piece) {
    if (ready_) crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

bool MinisignDigest::verifies(const MinisignSignature& signature, const PublicKey& key) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    if (!ready_ || crypto_generichash_final(&state_, digest, sizeof digest) != 0) return false;
    return crypto_sign_verify_detached(signature.signature, digest, sizeof digest, key.key) == 0;
}

tl::expected<void, SignatureFault> verify_minisign(std::string_view data, std::string_view signature,
                                                   const PublicKey& key) {
    auto sig = read_minisign(signature, key);
    if (!sig) return tl::unexpected(sig.error());
    MinisignDigest digest;
    digest.update(data);
    if (!digest.verifies(*sig, key)) return tl::unexpected(SignatureFault::Invalid);
    return {};
}

// In "corvanta 0.4.0" the first word does not parse and is passed over, and the second gives the
// result.
std::optional<Version> signed_version(std::string_view trusted_comment) {
    std::optional<Version> named;
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        // At the last word find_first_of gives npos, which min turns into the end of the text. Two
        // separators in a row give an empty word, which is no version.
        const auto end = std::min(trusted_comment.find_first_of(" \t", at), trusted_comment.size());
        if (auto v = parse_version(trusted_comment.substr(at, end - at))) {
            // Equality is by precedence, so words that differ only in the build part agree, and
            // the last one is returned.
            if (named && compare_versions(*named, *v) != 0) return std::nullopt;
            named = std::move(v);
        }
        at = end + 1;
    }
    return named;
}

}  // namespace cvt::app::shell
