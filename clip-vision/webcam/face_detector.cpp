/*
 * Finds faces in a frame by running a neural network through an ONNX Runtime library loaded with
 * dlopen. FaceDetector::open gets the shared g_runtime, then builds a Session with its own handles
 * and input buffer. detect fills that buffer, runs the model, checks each output and passes it to
 * decode_stride, and suppress_overlaps reduces the collected boxes. Runtime calls report failure
 * as a non-null OrtStatus, which take_error turns into text and releases. detect writes to the
 * session's buffer, so calls on one detector must not overlap.
 */
#include "webcam/face_detector.h"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string_view>
#include <utility>

#include "webcam/ort_api.h"
#include "webcam/decode.h"

namespace cvt::webcam {
namespace {

// Lives for the whole process once loaded: sessions of any thread use it.
struct Runtime {
    void* handle = nullptr;
    const OrtApi* api = nullptr;
    std::string version;
    // Can still be null while api is set, when CreateEnv failed; the next load_runtime then
    // retries only that step.
    OrtEnv* env = nullptr;
};

std::mutex g_runtime_mutex;
Runtime g_runtime;

// The message belongs to the status, so it is copied before the release. The status must not be
// null.
std::string take_error(const OrtApi* api, OrtStatus* status) {
    std::string text = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return text;
}

// "1.17.0" and later; anything unreadable is too old.
bool version_at_least_1_17(std::string_view v) {
    unsigned major = 0, minor = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), major);
    // The end test has to come before the dereference. "1" and "1-17" both stop here.
    if (r.ec != std::errc() || r.ptr == v.data() + v.size() || *r.ptr != '.') return false;
    auto r2 = std::from_chars(r.ptr + 1, v.data() + v.size(), minor);
    if (r2.ec != std::errc()) return false;
    // Compared as numbers, so "1.9.2" is too old although '9' sorts after '1'. The patch number is
    // not read.
    return major > 1 || (major == 1 && minor >= 17);
}

tl::expected<const Runtime*, std::string> load_runtime(const std::filesystem::path& library) {
    std::lock_guard lk(g_runtime_mutex);
    if (!g_runtime.api) {
        // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a run;
        // RTLD_LOCAL keeps the library's symbols from those loaded later.
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* e = dlerror();
            return tl::unexpected(std::string(e ? e : "no se pudo cargar la biblioteca"));
        }
        auto get_base = reinterpret_cast<OrtGetApiBaseFn>(dlsym(handle, "OrtGetApiBase"));
        const OrtApiBase* base = get_base ? get_base() : nullptr;
        if (!base) {
            dlclose(handle);
            return tl::unexpected(std::string("la biblioteca no ofrece OrtGetApiBase"));
        }
        // Copied because the text lives in the library, and the messages below use it after
        // dlclose.
        std::string version = base->GetVersionString ? base->GetVersionString() : "";
        if (!version_at_least_1_17(version)) {
            dlclose(handle);
            return tl::unexpected("ONNX Runtime " + version + " es anterior a 1.17");
        }
        const OrtApi* api = base->GetApi(ort::kApiVersion);
        if (!api) {
            dlclose(handle);
            return tl::unexpected("ONNX Runtime " + version + " no ofrece la API 17");
        }
        // Stored only after every check has passed, so a failed attempt leaves g_runtime untouched
        // and a later open may try another folder. From here on the handle is not closed, as api
        // points into the library.
        g_runtime = Runtime{handle, api, std::move(version), nullptr};
    }
    if (!g_runtime.env) {
        OrtEnv* env = nullptr;
        if (OrtStatus* s = g_runtime.api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "corvanta", &env)) {
            return tl::unexpected(take_error(g_runtime.api, s));
        }
        g_runtime.env = env;
    }
    // Callers read through this pointer without the lock. That holds because nothing writes to
    // g_runtime again once api and env are both set.
    return &g_runtime;
}

// Output values of one run, released together.
struct RunOutputs {
    const OrtApi* api = nullptr;
    std::vector<OrtValue*> values;
    ~RunOutputs() {
        // Entries can still be null when the run failed.
        for (OrtValue* v : values) {
            if (v) api->ReleaseValue(v);
        }
    }
};

}  // namespace

struct FaceDetector::Session {
    const OrtApi* api = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory = nullptr;
    std::vector<std::string> model_outputs;
    // The rows under the frame stay 0 for every frame; only the frame's
    // rows are written again, so the tensor equals a freshly zeroed one.
    std::vector<float> input = std::vector<float>(webcam::kInputFloats, 0.0f);

    // Also cleans up when open returns early, so each handle may still be null.
    ~Session() {
        if (memory) api->ReleaseMemoryInfo(memory);
        if (session) api->ReleaseSession(session);
    }
};

FaceDetector::FaceDetector(std::unique_ptr<Session> s) : session_(std::move(s)) {}
// Defaulted here and not in the header, because unique_ptr needs the complete Session type to
// destroy it.
FaceDetector::FaceDetector(FaceDetector&&) noexcept = default;
FaceDetector& FaceDetector::operator=(FaceDetector&&) noexcept = default;
FaceDetector::~FaceDetector() = default;

std::string loaded_runtime_version() {
    std::lock_guard lk(g_runtime_mutex);
    return g_runtime.version;
}

tl::expected<FaceDetector, DetectorError> FaceDetector::open(const std::filesystem::path& folder) {
    auto rt = load_runtime(folder / kRuntimeFileName);
    if (!rt) return tl::unexpected(DetectorError::prepare(rt.error()));
    const OrtApi* api = (*rt)->api;

    auto s = std::make_unique<Session>();
    s->api = api;
    auto fail = [&](OrtStatus* st) { return tl::unexpected(DetectorError::prepare(take_error(api, st))); };

    OrtSessionOptions* options = nullptr;
    if (OrtStatus* st = api->CreateSessionOptions(&options)) return fail(st);
    const std::string model = (folder / kModelFileName).string();
    OrtStatus* st = api->CreateSession((*rt)->env, model.c_str(), options, &s->session);
    // Released before st is looked at, so success and failure both free the options.
    api->ReleaseSessionOptions(options);
    if (st) return fail(st);

    if (OrtStatus* e = api->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &s->memory)) return fail(e);

    std::size_t count = 0;
    if (OrtStatus* e = api->SessionGetOutputCount(s->session, &count)) return fail(e);
    OrtAllocator* allocator = nullptr;
    if (OrtStatus* e = api->GetAllocatorWithDefaultOptions(&allocator)) return fail(e);
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        if (OrtStatus* e = api->SessionGetOutputName(s->session, i, allocator, &name)) return fail(e);
        // The runtime allocated the name, so it is copied first and then given back to the same
        // allocator.
        s->model_outputs.emplace_back(name);
        if (OrtStatus* e = api->AllocatorFree(allocator, name)) return fail(e);
    }
    return FaceDetector(std::move(s));
}

tl::expected<std::vector<webcam::FaceBox>, DetectorError> FaceDetector::detect(std::span<const std::uint8_t> frame) {
    if (frame.size() != webcam::kFrameBytes) {
        return tl::unexpected(DetectorError::frame_size(frame.size(), webcam::kFrameBytes));
    }
    // A moved-from detector has no session, so detect must not be called on one.
    Session& s = *session_;
    const OrtApi* api = s.api;
    webcam::fill_input_rows(frame, s.input);

    // The heads the decoder reads, stride by stride; the model's other
    // outputs (landmarks) are not asked for.
    std::vector<std::string> wanted;
    // The order cls, obj, bbox within each stride is what the indices 3 * k, 3 * k + 1 and 3 * k +
    // 2 below rely on.
    for (std::uint32_t stride : webcam::kStrides) {
        for (const char* head : {"cls_", "obj_", "bbox_"}) wanted.push_back(head + std::to_string(stride));
    }
    // Holds pointers into the strings of wanted, which must not change until Run has returned.
    std::vector<const char*> requested;
    // Maps a wanted head to its place in the request, or -1 when the model lacks it. If only
    // wanted[1] were missing, the slots would begin 0, -1, 1. Leaving it out of the request lets
    // output_values name the missing head.
    std::vector<int> slot(wanted.size(), -1);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (std::find(s.model_outputs.begin(), s.model_outputs.end(), wanted[i]) != s.model_outputs.end()) {
            slot[i] = static_cast<int>(requested.size());
            requested.push_back(wanted[i].c_str());
        }
    }

    OrtValue* input = nullptr;
    const std::int64_t shape[4] = {1, 3, webcam::kInputSide, webcam::kInputSide};
    // The tensor borrows s.input without copying it, so the buffer must stay alive and unchanged
    // until Run is done.
    if (OrtStatus* e = api->CreateTensorWithDataAsOrtValue(s.memory, s.input.data(), s.input.size() * sizeof(float),
                                                           shape, 4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input)) {
        return tl::unexpected(DetectorError::detection(take_error(api, e)));
    }
    // Null entries ask Run to allocate the outputs. They are freed when detect returns, on
    // whichever path, so the spans made below stay valid through the decoding.
    RunOutputs outputs{api, std::vector<OrtValue*>(requested.size(), nullptr)};
    const char* input_name = "input";
    OrtStatus* run =
        api->Run(s.session, nullptr, &input_name, &input, 1, requested.data(), requested.size(), outputs.values.data());
    // Released before the status is checked, so a failed run does not leak it.
    api->ReleaseValue(input);
    if (run) return tl::unexpected(DetectorError::detection(take_error(api, run)));

    // The named output as floats, or why it cannot be read.
    auto output_values = [&](std::size_t i) -> tl::expected<std::span<const float>, DetectorError> {
        const std::string& name = wanted[i];
        if (slot[i] < 0 || !outputs.values[slot[i]]) {
            return tl::unexpected(DetectorError::detection("el modelo no devolvió " + name));
        }
        OrtValue* v = outputs.values[slot[i]];
        auto bad = [&](const std::string& text) {
            return tl::unexpected(DetectorError::detection(name + ": " + text));
        };
        int is_tensor = 0;
        if (OrtStatus* e = api->IsTensor(v, &is_tensor)) return bad(take_error(api, e));
        if (!is_tensor) return bad("no es un tensor");
        OrtTensorTypeAndShapeInfo* info = nullptr;
        if (OrtStatus* e = api->GetTensorTypeAndShape(v, &info)) return bad(take_error(api, e));
        ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
        std::size_t count = 0;
        OrtStatus* e = api->GetTensorElementType(info, &type);
        if (!e) e = api->GetTensorShapeElementCount(info, &count);
        // Released once for both queries, whether or not they failed; the second query is skipped
        // when the first fails.
        api->ReleaseTensorTypeAndShapeInfo(info);
        if (e) return bad(take_error(api, e));
        if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return bad("no es un tensor de números de 32 bits");
        void* data = nullptr;
        if (OrtStatus* e2 = api->GetTensorMutableData(v, &data)) return bad(take_error(api, e2));
        // An empty tensor may have a null pointer and passes as an empty span.
        if (count != 0 && !data) return bad("el tensor no tiene datos");
        return std::span<const float>(static_cast<const float*>(data), count);
    };

    std::vector<webcam::FaceBox> candidates;
    // Boxes of all strides are collected before the suppression, so overlapping finds from
    // different strides are compared with each other. The first unreadable head fails the whole
    // frame.
    for (std::size_t k = 0; k < 3; ++k) {
        auto cls = output_values(3 * k);
        if (!cls) return tl::unexpected(cls.error());
        auto obj = output_values(3 * k + 1);
        if (!obj) return tl::unexpected(obj.error());
        auto bbox = output_values(3 * k + 2);
        if (!bbox) return tl::unexpected(bbox.error());
        // The threshold members are read on each call, so a change applies from the next detect.
        auto boxes = webcam::decode_stride(webcam::kStrides[k], *cls, *obj, *bbox, score_threshold);
        if (!boxes) return tl::unexpected(DetectorError::detection(boxes.error()));
        candidates.insert(candidates.end(), boxes->begin(), boxes->end());
    }
    return webcam::suppress_overlaps(std::move(candidates), nms_threshold);
}

}  // namespace cvt::webcam
