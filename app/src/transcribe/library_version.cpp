#include "transcribe/library_version.h"

#include "platform/log.h"
#include "transcribe/sherpa_c_api.h"

namespace transcribe {

void check_library_version() {
  const char* loaded = SherpaOnnxGetVersionStr();
  std::string_view version = loaded ? loaded : "";
  if (version != kExpectedSherpaVersion)
    logging::warn("murrelet_lib::transcribe", "speech library version {} differs from the expected {}",
                  version.empty() ? "(unknown)" : version, kExpectedSherpaVersion);
}

}  // namespace transcribe
