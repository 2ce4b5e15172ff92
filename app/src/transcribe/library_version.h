#pragma once
#include <string_view>

namespace transcribe {

// The sherpa-onnx version the build was made against.
inline constexpr std::string_view kExpectedSherpaVersion = "1.13.8";

// Whether the speech library opens and is the expected version. Our declarations
// of its config records are laid out for that version only, so nothing is built
// on another one. The first call opens the library and logs a WARN when it is
// missing or of another version.
bool library_matches();

}  // namespace transcribe
