#pragma once
#include <string_view>

namespace transcribe {

// The sherpa-onnx version the build was made against.
inline constexpr std::string_view kExpectedSherpaVersion = "1.13.8";

// Compares the loaded library's version with the expected one; logs a WARN on a
// mismatch (the declared structure layouts may then be wrong).
void check_library_version();

// Whether the loaded library is the expected version. Our declarations of its
// config records are laid out for that version only, so nothing is built on
// another one.
bool library_matches();

}  // namespace transcribe
