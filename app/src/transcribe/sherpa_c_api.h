#pragma once
// The part of sherpa-onnx's C interface this program calls, declared in our own
// words (the prebuilt library ships without a header). Layouts are those of the
// x86-64 build of version 1.13.8, the version the build pins.
extern "C" {
const char* SherpaOnnxGetVersionStr();
}
