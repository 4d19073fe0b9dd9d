/*
 * Turns floating-point numbers into text in two steps: std::to_chars finds the fewest digits that
 * read back as the same value, then the decimal point is placed by arithmetic on the digit count
 * and a power of ten. The append and format functions switch to an exponent outside a plain range
 * that depends on the float's width, while display_f64 shares the digit step but writes every
 * finite number out in full. No state is kept between calls.
 */
#include "json/numfmt.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace cvt::json {
namespace {

// Shortest round-trip digits of a finite, non-zero magnitude, and the
// decimal exponent of the last digit: value = digits × 10^exp10.
template <class F>
void shortest_digits(F v, std::string& digits, int& exp10) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e = s.find('e');
    std::string_view mant = s.substr(0, e);
    // atoi accepts the sign and leading zeros that to_chars writes, as in e+00 or e-07.
    int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
    digits.clear();
    for (char c : mant) {
        if (c >= '0' && c <= '9') digits += c;
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // Dropping the point shifts the exponent by one less than the digit count: 2.5 has digits 25
    // and exponent 0, so exp10 is -1.
    exp10 = exp - static_cast<int>(digits.size()) + 1;
}

// Layout of the classic shortest-float printer: plain decimals while the
// number stays within `max_int_digits` digits of the point, else d.ddde±x.
void layout(std::string& out, bool neg, const std::string& digits, int k, int max_int_digits, int min_kk) {
    if (neg) out += '-';
    int length = static_cast<int>(digits.size());
    // Where the point falls, counted from the first digit: 1234 with k = -2 gives kk = 2 and
    // 12.34, with k = -6 it gives kk = -2 and 0.001234.
    int kk = length + k;
    if (0 <= k && kk <= max_int_digits) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (0 < kk && kk <= max_int_digits) {
        out.append(digits, 0, static_cast<std::size_t>(kk));
        out += '.';
        out.append(digits, static_cast<std::size_t>(kk), std::string::npos);
    } else if (min_kk < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out += 'e';
        out += std::to_string(kk - 1);
    } else {
        out += digits[0];
        out += '.';
        out.append(digits, 1, std::string::npos);
        out += 'e';
        out += std::to_string(kk - 1);
    }
}

// `max_int_digits` and `min_kk` bound the plain decimal form: 32-bit floats
// stay plain down to 0.000001, 64-bit ones down to 0.00001.
template <class F>
void append_float(std::string& out, F v, int max_int_digits, int min_kk) {
    bool neg = std::signbit(v);
    // True for both zeros, so only the sign bit tells -0.0 from 0.0.
    if (v == 0) {
        out += neg ? "-0.0" : "0.0";
        return;
    }
    std::string digits;
    int k = 0;
    // fabs keeps the type F; widened to double, the float 0.1 would print as 0.10000000149011612.
    shortest_digits(std::fabs(v), digits, k);
    layout(out, neg, digits, k, max_int_digits, min_kk);
}

}  // namespace

// As a 32-bit float 1e12 has kk = 13 and stays plain, while 1e13 takes the exponent form.
void append_f32(std::string& out, float f) { append_float(out, f, 13, -6); }
void append_f64(std::string& out, double d) { append_float(out, d, 16, -5); }

std::string format_f32(float f) {
    std::string s;
    append_f32(s, f);
    return s;
}

std::string format_f64(double d) {
    std::string s;
    append_f64(s, d);
    return s;
}

std::string display_f64(double d) {
    // Answered first, since shortest_digits needs an exponent to split at.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    bool neg = std::signbit(d);
    std::string out = neg ? "-" : "";
    if (d == 0) return out + "0.0";
    std::string digits;
    int k = 0;
    shortest_digits(std::fabs(d), digits, k);
    int length = static_cast<int>(digits.size());
    int kk = length + k;  // digits before the point
    if (k >= 0) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0) {
        out.append(digits, 0, static_cast<std::size_t>(kk));
        out += '.';
        out.append(digits, static_cast<std::size_t>(kk), std::string::npos);
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    }
    return out;
}

}  // namespace cvt::json
