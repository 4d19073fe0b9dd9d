#pragma once
// Number texts that must match byte for byte what users and files see.

#include <string>

namespace cvt::json {

// Shortest text that reads back as the same 32-bit float, laid out the way
// the project files have always been written: 1.0, 0.33333334, 2.5, 1e-7,
// 3.4028235e38. Only finite values.
void append_f32(std::string& out, float f);
// The same for 64-bit floats.
void append_f64(std::string& out, double d);
std::string format_f32(float f);
std::string format_f64(double d);

// A 64-bit float as the reader's fault texts print it: shortest digits,
// never an exponent, and a decimal point even when whole (1.0, 1e39 as
// 1000000000000000000000000000000000000000.0).
std::string display_f64(double d);

}  // namespace cvt::json
