#include "core/audio_links.h"

#include "base/context.h"

namespace audio_links {

// A neighbour that is not part of this build leaves its entry empty: a dictation
// then fails with a message that says what is missing instead of pretending.
audio::Peers peers(AppContext&) {
  audio::Peers peers;
  return peers;
}

}  // namespace audio_links
