// Face detection lives here; ONNX Runtime is loaded at run time.
namespace cvt::vision {
int vision_module_anchor = 0;
}
