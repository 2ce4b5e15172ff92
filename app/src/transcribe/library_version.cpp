#include "transcribe/library_version.h"

#include "platform/log.h"
#include "transcribe/sherpa_c_api.h"

namespace transcribe {

bool library_matches() {
  static const bool matches = [] {
    const char* loaded = SherpaOnnxGetVersionStr();
    return loaded && std::string_view(loaded) == kExpectedSherpaVersion;
  }();
  return matches;
}

void check_library_version() {
  const char* loaded = SherpaOnnxGetVersionStr();
  std::string_view version = loaded ? loaded : "";
  if (version != kExpectedSherpaVersion)
    logging::warn("murrelet_lib::transcribe", "speech library version {} differs from the expected {}; speech "
                  "recognition stays off",
                  version.empty() ? "(unknown)" : version, kExpectedSherpaVersion);
}

}  // namespace transcribe
