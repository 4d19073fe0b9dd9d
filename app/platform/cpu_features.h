#pragma once
// What the processor runs, for programs we ship in more than one build.

namespace cvt::platform {

// Whether the processor and the system run AVX2 code as ggml's "haswell"
// level builds it: SSE4.2, AVX, AVX2, F16C, FMA and BMI2, with the system
// saving the wide registers. False on any other architecture.
bool runs_avx2_code();

}  // namespace cvt::platform
