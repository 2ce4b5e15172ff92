/*
 * Builds the record of callbacks that recognition runs on, and keeps the one hook that can replace
 * them. default_links fills in its own callbacks first and then hands the record to the hook from
 * set_wiring, so whatever the hook leaves alone keeps its default. The hook is process-wide state
 * behind a mutex.
 */
#include "transcribe/links.h"

#include <algorithm>
#include <mutex>

#include "base/context.h"
#include "writing/completion.h"

namespace transcribe {
namespace {
std::mutex wiring_lock;
// Built on first use, so it exists whenever set_wiring is called; callers hold wiring_lock.
Wiring& wiring() {
  static Wiring installed;
  return installed;
}
}  // namespace

void set_wiring(Wiring next) {
  std::lock_guard guard(wiring_lock);
  wiring() = std::move(next);
}

bool valid_recording_id(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

void mask_span(std::vector<std::int16_t>& samples, std::optional<CueSpan> span) {
  if (!span) return;
  constexpr std::int64_t kFade = 160;  // 10 ms at 16 kHz
  const auto length = static_cast<std::int64_t>(samples.size());
  // 16 samples make a millisecond: a span of 100 to 200 ms gives s = 1600 and e = 3200, with fades
  // over 1440 to 1600 and 3200 to 3360. The 64-bit casts keep the product from wrapping.
  const std::int64_t s = 16 * static_cast<std::int64_t>(span->start_ms);
  // An end before the start counts as an empty span at s.
  const std::int64_t e = std::max(s, 16 * static_cast<std::int64_t>(span->end_ms));
  const std::int64_t from = span->start_ms < 10 ? 0 : std::max<std::int64_t>(s - kFade, 0);
  const std::int64_t to = std::min(e + kFade, length);
  for (std::int64_t i = from; i < to; ++i) {
    auto& x = samples[static_cast<std::size_t>(i)];
    if (i >= s && i < e) {
      x = 0;
    } else if (i < s) {
      // n falls towards the span: 160 leaves the sample alone, 80 halves it.
      const std::int64_t n = s - i;
      if (n < kFade) x = static_cast<std::int16_t>(x * n / kFade);
    } else {
      // The mirror image: k is 0 at e, so the sound rises again from silence.
      const std::int64_t k = i - e;
      if (k < kFade) x = static_cast<std::int16_t>(k * x / kFade);
    }
  }
}

Links default_links(AppContext& app) {
  using path = Links::path;
  Links links;
  const std::string missing = "recordings are not in this build";
  links.recording_exists = [](const path&, const std::string&) { return false; };
  links.list_recordings = [](const path&) { return std::vector<RecordingRow>{}; };
  links.set_transcript = [missing](const path&, const std::string&, std::optional<std::string>)
      -> std::expected<void, std::string> { return std::unexpected(missing); };
  links.transcript = [missing](const path&, const std::string&) -> std::expected<std::string, std::string> {
    return std::unexpected(missing);
  };
  links.drop_if_nothing_heard = [](const path&, const std::string&, std::uint32_t, bool) { return false; };
  links.load_samples = [missing](const path&, const std::string&)
      -> std::expected<std::vector<std::int16_t>, std::string> { return std::unexpected(missing); };
  links.load_sample_range = [missing](const path&, const std::string&, std::uint64_t, std::uint64_t)
      -> std::expected<std::vector<std::int16_t>, std::string> { return std::unexpected(missing); };
  links.cue_span = [](const path&, const std::string&) { return std::optional<CueSpan>(); };
  links.mask_recording = mask_span;
  links.flac_bytes = [](std::span<const std::int16_t>, std::uint32_t) -> std::expected<std::string, std::string> {
    return std::unexpected("no FLAC encoder in this build");
  };
  links.audio_is_using = [](const std::string&) { return false; };
  links.clear_cloud_pass = [](const std::string&) {};
  links.apply_recordings_retention = []() -> std::expected<std::uint64_t, std::string> { return 0; };
  links.recordings_off = [] { return false; };
  links.read_key = providers::stored_key;
  auto events = app.events;
  links.to_page = [events](std::string_view name, const nlohmann::ordered_json& payload) { events->emit(name, payload); };
  Wiring wire;
  {
    // Copied under the lock but called after its release, so a hook that calls set_wiring itself
    // does not deadlock.
    std::lock_guard guard(wiring_lock);
    wire = wiring();
  }
  if (wire) wire(app, links);
  return links;
}

}  // namespace transcribe
