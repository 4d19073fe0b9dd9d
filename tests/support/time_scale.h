#pragma once
// How much slower than a quiet machine the tests run here (the sanitizers, few
// cores, other work beside them): CVT_TIME_SCALE, which scripts/test.sh sets
// from the cores and the load; 1 when unset. Only bounds that are themselves
// the behaviour under test scale with it; everything else waits for events.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace cvt::test {

inline double time_scale() {
    const char* s = std::getenv("CVT_TIME_SCALE");
    const double v = s ? std::atof(s) : 1.0;
    return v > 0 ? v : 1.0;
}

// `bound` stretched by the factor.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds bound) {
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(bound.count()) * time_scale()));
}

// The value a test gives a shortening seam of the program
// (CORVANTA_HTTP_TIMEOUT_SCALE's fraction of the real bounds,
// CORVANTA_ASSISTANT_BOUND_SECONDS), stretched by the factor like every other
// bound under test and kept within what the seam takes, so that an honest
// peer never races a bound that a loaded machine makes too short.
inline std::string stretched_seam(double value, double most) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::min(value * time_scale(), most));
    return text;
}

// CORVANTA_HTTP_TIMEOUT_SCALE for a test that wants `fraction` of the real
// HTTP bounds on a quiet machine. The seam takes up to 1.
inline std::string http_timeout_scale(double fraction) { return stretched_seam(fraction, 1); }

// How long a real bound of `real_seconds` lasts under that seam's value, as
// the program computes it.
inline double seam_seconds(const std::string& scale, double real_seconds) {
    return real_seconds * std::strtod(scale.c_str(), nullptr);
}

}  // namespace cvt::test
