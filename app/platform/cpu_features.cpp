#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace cvt::platform {

bool runs_avx2_code() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    constexpr unsigned kFma = 1u << 12, kSse42 = 1u << 20, kOsXsave = 1u << 27, kAvx = 1u << 28, kF16c = 1u << 29;
    const unsigned leaf1 = kFma | kSse42 | kOsXsave | kAvx | kF16c;
    if ((c & leaf1) != leaf1) return false;
    // A processor with AVX under a system that does not save its registers
    // across a switch still faults on the first AVX instruction.
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    constexpr unsigned kSseAndAvxState = 0x6;
    if ((lo & kSseAndAvxState) != kSseAndAvxState) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    constexpr unsigned kAvx2 = 1u << 5, kBmi2 = 1u << 8;
    return (b & (kAvx2 | kBmi2)) == (kAvx2 | kBmi2);
#else
    return false;
#endif
}

}  // namespace cvt::platform
