#pragma once
// How much slower than a quiet machine the tests run here (the sanitizers, few
// cores, other work beside them): CVT_TIME_SCALE, which scripts/test.sh sets
// from the cores and the load; 1 when unset. Only bounds that are themselves
// the behaviour under test scale with it; everything else waits for events.

#include <chrono>
#include <cstdlib>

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

}  // namespace cvt::test
