#include "transcribe/library_version.h"

#include "platform/log.h"
#include "transcribe/sherpa_library.h"

namespace transcribe {

bool library_matches() {
  // Decided (and, on a mismatch, logged) once: at the first recogniser or
  // voice detector, the first time the library is opened.
  static const bool matches = [] {
    const auto& library = sherpa_library::api();
    if (!library) {
      logging::warn("murrelet_lib::transcribe", "{}; speech recognition stays off", library.error());
      return false;
    }
    const char* loaded = (*library)->version();
    std::string_view version = loaded ? loaded : "";
    if (version == kExpectedSherpaVersion) return true;
    logging::warn("murrelet_lib::transcribe", "speech library version {} differs from the expected {}; speech "
                  "recognition stays off",
                  version.empty() ? "(unknown)" : version, kExpectedSherpaVersion);
    return false;
  }();
  return matches;
}

}  // namespace transcribe
