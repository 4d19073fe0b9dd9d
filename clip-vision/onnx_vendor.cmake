# Lays out vendor/onnx beside the executable: the ONNX Runtime library from
# the pinned npm package (npm ci puts it in node_modules) and the YuNet model
# kept in models/. The program loads both at run time.
set(CVT_ONNX_VENDOR_DIR ${CMAKE_BINARY_DIR}/vendor/onnx)
set(CVT_YUNET_MODEL ${CMAKE_SOURCE_DIR}/models/face_detection_yunet_2023mar.onnx)
file(GLOB CVT_ORT_LIBRARY_CANDIDATES
  ${CMAKE_SOURCE_DIR}/node_modules/onnxruntime-node/bin/napi-v*/linux/x64/libonnxruntime.so.1*)
list(SORT CVT_ORT_LIBRARY_CANDIDATES)

if(NOT CVT_ORT_LIBRARY_CANDIDATES OR NOT EXISTS ${CVT_YUNET_MODEL})
  message(WARNING "Face detector files missing (run scripts/install-deps.sh, then configure again): "
                  "vendor/onnx will not be laid out")
else()
  list(GET CVT_ORT_LIBRARY_CANDIDATES 0 CVT_ORT_LIBRARY)
  add_custom_command(
    OUTPUT ${CVT_ONNX_VENDOR_DIR}/libonnxruntime.so ${CVT_ONNX_VENDOR_DIR}/face_detection_yunet_2023mar.onnx
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CVT_ONNX_VENDOR_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${CVT_ORT_LIBRARY} ${CVT_ONNX_VENDOR_DIR}/libonnxruntime.so
    COMMAND ${CMAKE_COMMAND} -E copy ${CVT_YUNET_MODEL} ${CVT_ONNX_VENDOR_DIR}/face_detection_yunet_2023mar.onnx
    DEPENDS ${CVT_ORT_LIBRARY} ${CVT_YUNET_MODEL}
    COMMENT "Laying out vendor/onnx")
  add_custom_target(onnx_vendor ALL
    DEPENDS ${CVT_ONNX_VENDOR_DIR}/libonnxruntime.so ${CVT_ONNX_VENDOR_DIR}/face_detection_yunet_2023mar.onnx)
endif()
