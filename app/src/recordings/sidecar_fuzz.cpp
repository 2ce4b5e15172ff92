// Fuzz target: a recording's sidecar "<id>.json" read from disk by the strict
// reader and by the listing, and what the reader accepts written back: the
// rewrite must read as the same record, or a setter would change other keys.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "recordings/files.h"
#include "recordings/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rec = audio::recording;
  static const auto data_dir = fuzz::scratch();
  static const auto sidecar = rec::sidecar_path(data_dir, "fz");
  static const bool audio_made = [] {
    fuzz::put(rec::pcm_path(data_dir, "fz"), std::string(3200, '\0'));
    return true;
  }();
  (void)audio_made;

  fuzz::put(sidecar, fuzz::text(data, size));
  const auto read = rec::read_sidecar(sidecar);
  if (read) {
    const auto again = rec::parse_sidecar(rec::sidecar_text(*read));
    if (!again || *again != *read) std::abort();
  }
  for (const auto& row : rec::list(data_dir)) (void)rec::to_json(row);
  (void)rec::search(data_dir, "a");
  (void)rec::cue_span(data_dir, "fz");
  return 0;
}
