#!/usr/bin/env bash
# Puts the face detector (ONNX Runtime and the YuNet model) in vendor/onnx
# beside the executable of a build folder (build/ unless another is given).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
if [ ! -d node_modules/onnxruntime-node ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
lib=$(ls node_modules/onnxruntime-node/bin/napi-v*/linux/x64/libonnxruntime.so.1* | sort | head -n 1)
mkdir -p "$dir/vendor/onnx"
cp "$lib" "$dir/vendor/onnx/libonnxruntime.so"
cp models/face_detection_yunet_2023mar.onnx "$dir/vendor/onnx/"
echo "vendor/onnx listo en $dir/vendor/onnx"
