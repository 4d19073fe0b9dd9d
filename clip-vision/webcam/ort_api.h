/*
 * Mirrors the binary layout of ONNX Runtime's function table so that it can be called without its
 * headers. The symbol found with dlsym returns an OrtApiBase, whose GetApi gives the OrtApi table
 * that all other calls go through. A slot's position, not its name, decides which function runs,
 * and the assertions at the end check those positions. Calls that can fail return a status, null
 * on success, which the caller must release.
 */
#pragma once
// The part of ONNX Runtime's C API (API version 17) that the face detector
// calls, declared from the runtime's published API. The runtime hands out
// one table of function pointers; only the slots used here are named, the
// others are kept as placeholders so every named slot sits at its published
// index. The library itself is opened with dlopen, never linked.

#include <cstddef>
#include <cstdint>

extern "C" {

// Left incomplete: code here can only pass pointers to them, and objects handed to the caller go
// back through the matching Release slot.
struct OrtStatus;
struct OrtEnv;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;
struct OrtSessionOptions;
struct OrtAllocator;

// The numeric values cross the library boundary, so the order matters: WARNING must stay 2.
enum OrtLoggingLevel {
    ORT_LOGGING_LEVEL_VERBOSE,
    ORT_LOGGING_LEVEL_INFO,
    ORT_LOGGING_LEVEL_WARNING,
    ORT_LOGGING_LEVEL_ERROR,
    ORT_LOGGING_LEVEL_FATAL
};
// Only the first two values are declared. The runtime can report others for other element types,
// so compare with FLOAT rather than switch over the names.
enum ONNXTensorElementDataType { ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT };
enum OrtAllocatorType { OrtInvalidAllocator = -1, OrtDeviceAllocator = 0, OrtArenaAllocator = 1 };
enum OrtMemType { OrtMemTypeDefault = 0 };

using OrtStatusPtr = OrtStatus*;
using OrtUnusedSlot = void (*)();

// Each member is one pointer wide, and a placeholder array covers its range inclusively: 11 to 30
// is 20 slots. To use slot 35, split unused_32_36[5] into three placeholders, the new member and
// one placeholder.
struct OrtApi {
    // This slot and the next have names but only the placeholder type, so they cannot be called as
    // declared.
    OrtUnusedSlot CreateStatus;                                                         // 0
    OrtUnusedSlot GetErrorCode;                                                         // 1
    const char* (*GetErrorMessage)(const OrtStatus* status);                            // 2
    OrtStatusPtr (*CreateEnv)(OrtLoggingLevel level, const char* logid, OrtEnv** out);  // 3
    OrtUnusedSlot unused_4_6[3];
    // The path is narrow text as on Linux; on Windows the runtime takes wide characters here.
    OrtStatusPtr (*CreateSession)(const OrtEnv* env, const char* model_path, const OrtSessionOptions* options,
                                  OrtSession** out);  // 7
    OrtUnusedSlot unused_8;
    // outputs must have room for output_names_len entries; the runtime allocates those that are
    // null, and the caller releases them. Null run_options means the defaults.
    OrtStatusPtr (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                        const OrtValue* const* inputs, std::size_t input_len, const char* const* output_names,
                        std::size_t output_names_len, OrtValue** outputs);  // 9
    OrtStatusPtr (*CreateSessionOptions)(OrtSessionOptions** out);          // 10
    OrtUnusedSlot unused_11_30[20];
    OrtStatusPtr (*SessionGetOutputCount)(const OrtSession* session, std::size_t* out);  // 31
    OrtUnusedSlot unused_32_36[5];
    // The name comes from the given allocator and must go back through AllocatorFree.
    OrtStatusPtr (*SessionGetOutputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                         char** value);  // 37
    OrtUnusedSlot unused_38_48[11];
    // Wraps the caller's memory without copying it. data_bytes counts bytes, while shape_len
    // counts dimensions.
    OrtStatusPtr (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, std::size_t data_bytes,
                                                   const std::int64_t* shape, std::size_t shape_len,
                                                   ONNXTensorElementDataType type, OrtValue** out);  // 49
    OrtStatusPtr (*IsTensor)(const OrtValue* value, int* out);                                       // 50
    // The pointer leads into the value itself: it is not released separately and ends with the
    // value.
    OrtStatusPtr (*GetTensorMutableData)(OrtValue* value, void** out);                               // 51
    OrtUnusedSlot unused_52_59[8];
    OrtStatusPtr (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info,
                                         ONNXTensorElementDataType* out);  // 60
    OrtUnusedSlot unused_61_63[3];
    OrtStatusPtr (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);  // 64
    // Creates a new object on each call, to be released through slot 99.
    OrtStatusPtr (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);        // 65
    OrtUnusedSlot unused_66_68[3];
    OrtStatusPtr (*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType mem_type, OrtMemoryInfo** out);  // 69
    OrtUnusedSlot unused_70_75[6];
    OrtStatusPtr (*AllocatorFree)(OrtAllocator* allocator, void* p);  // 76
    OrtUnusedSlot unused_77;
    // Gives the shared default allocator, which the caller must not release.
    OrtStatusPtr (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);  // 78
    OrtUnusedSlot unused_79_92[14];
    void (*ReleaseStatus)(OrtStatus* input);          // 93
    void (*ReleaseMemoryInfo)(OrtMemoryInfo* input);  // 94
    void (*ReleaseSession)(OrtSession* input);        // 95
    void (*ReleaseValue)(OrtValue* input);            // 96
    OrtUnusedSlot unused_97_98[2];
    void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* input);  // 99
    void (*ReleaseSessionOptions)(OrtSessionOptions* input);                  // 100
};

// The entry table, the same for every API version. GetApi returns null when the library does not
// support the requested version.
struct OrtApiBase {
    const OrtApi* (*GetApi)(std::uint32_t version);
    const char* (*GetVersionString)();
};

using OrtGetApiBaseFn = const OrtApiBase* (*)();

}  // extern "C"

namespace cvt::webcam::ort {

// Must match the layout above. Newer libraries add slots at the end, so they can still serve this
// version.
inline constexpr std::uint32_t kApiVersion = 17;

// Each named slot at its published index.
#define CVT_ORT_SLOT(name, index) static_assert(offsetof(OrtApi, name) == (index) * sizeof(void*), #name)
// On a 64-bit system CreateSession must lie at byte 7 * 8 = 56. A miscounted placeholder stops the
// build here, but a wrong signature does not.
CVT_ORT_SLOT(GetErrorMessage, 2);
CVT_ORT_SLOT(CreateEnv, 3);
CVT_ORT_SLOT(CreateSession, 7);
CVT_ORT_SLOT(Run, 9);
CVT_ORT_SLOT(CreateSessionOptions, 10);
CVT_ORT_SLOT(SessionGetOutputCount, 31);
CVT_ORT_SLOT(SessionGetOutputName, 37);
CVT_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
CVT_ORT_SLOT(IsTensor, 50);
CVT_ORT_SLOT(GetTensorMutableData, 51);
CVT_ORT_SLOT(GetTensorElementType, 60);
CVT_ORT_SLOT(GetTensorShapeElementCount, 64);
CVT_ORT_SLOT(GetTensorTypeAndShape, 65);
CVT_ORT_SLOT(CreateCpuMemoryInfo, 69);
CVT_ORT_SLOT(AllocatorFree, 76);
CVT_ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
CVT_ORT_SLOT(ReleaseStatus, 93);
CVT_ORT_SLOT(ReleaseMemoryInfo, 94);
CVT_ORT_SLOT(ReleaseSession, 95);
CVT_ORT_SLOT(ReleaseValue, 96);
CVT_ORT_SLOT(ReleaseTensorTypeAndShapeInfo, 99);
CVT_ORT_SLOT(ReleaseSessionOptions, 100);
#undef CVT_ORT_SLOT

}  // namespace cvt::webcam::ort
