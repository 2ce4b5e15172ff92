/*
 * Fills the table of callables through which speech recognition reaches recordings, settings, the
 * audio engine and the page. Installing registers the function that fills the table, and also sets
 * a hook the other way, by which audio learns which recordings are being retranscribed. Most
 * entries are thin adapters that convert between the two sides' types and flatten error objects to
 * strings. The entries keep a raw pointer to the context, which must therefore outlive them, but
 * hold the engine weakly.
 */
#include "core/speech_links.h"

#include <utility>

#include <fmt/format.h>

#include "audio/cue_detect.h"
#include "audio/dictation.h"
#include "audio/engine.h"
#include "base/context.h"
#include "recordings/files.h"
#include "recordings/flac.h"
#include "recordings/in_use.h"
#include "recordings/pcm_file.h"
#include "recordings/retention.h"
#include "recordings/store.h"
#include "settings/read.h"
#include "shell/listening.h"
#include "transcribe/links.h"
#include "transcribe/retranscribe.h"
#include "writing/completion.h"

namespace speech_links {
namespace {

namespace rec = audio::recording;
using path = transcribe::Links::path;

// The two span types carry the same pair of millisecond positions, copied here by position. No
// span stays no span.
std::optional<audio::cue::CueSpan> to_audio(std::optional<transcribe::CueSpan> span) {
  if (!span) return std::nullopt;
  return audio::cue::CueSpan{span->start_ms, span->end_ms};
}

void wire(AppContext& app, transcribe::Links& links) {
  links.recording_exists = [](const path& data, const std::string& id) { return rec::exists(data, id); };
  links.list_recordings = [](const path& data) {
    std::vector<transcribe::RecordingRow> rows;
    // Only these three fields cross over; a further one needs a place in the row type as well as
    // here.
    for (auto& row : rec::list(data)) rows.push_back({row.id, row.source, row.language});
    return rows;
  };
  links.set_transcript = [](const path& data, const std::string& id,
                            std::optional<std::string> text) -> std::expected<void, std::string> {
    auto stored = rec::set_transcript(data, id, std::move(text));
    if (!stored) return std::unexpected(stored.error().message());
    return {};
  };
  links.transcript = [](const path& data, const std::string& id) -> std::expected<std::string, std::string> {
    auto text = rec::transcript(data, id);
    if (!text) return std::unexpected(text.error().message());
    return std::move(*text);
  };
  links.drop_if_nothing_heard = [](const path& data, const std::string& id, std::uint32_t utterances,
                                   bool cancelled) { return rec::drop_if_nothing_heard(data, id, utterances, cancelled); };
  // Both the audio file and its sidecar are needed: the sidecar sets how many samples may be read,
  // so a recording whose sidecar can't be read is an error even when its audio is there.
  links.load_samples = [](const path& data,
                          const std::string& id) -> std::expected<std::vector<std::int16_t>, std::string> {
    auto file = rec::audio_file(data, id);
    if (!file) return std::unexpected(file.error().message());
    // As much as the sidecar accounts for; a raw file grown past it is not loaded whole.
    auto sidecar = rec::read_sidecar(rec::sidecar_path(data, id));
    if (!sidecar) return std::unexpected(fmt::format("no recording {}: {}", id, sidecar.error().text()));
    return audio::pcm_file::load_samples_i16(*file, rec::samples_to_read(*sidecar));
  };
  links.load_sample_range = [](const path& data, const std::string& id, std::uint64_t first,
                                std::uint64_t count) -> std::expected<std::vector<std::int16_t>, std::string> {
    // The id is checked before a path is built from it, since building the path reports no error
    // of its own. The range is read from the raw PCM file, whereas the whole-recording loader
    // above takes whichever file `audio_file` names.
    if (auto valid = rec::validate_id(id); !valid) return std::unexpected(valid.error().message());
    return audio::pcm_file::load_raw_range(rec::pcm_path(data, id), first, count);
  };
  links.cue_span = [](const path& data, const std::string& id) -> std::optional<transcribe::CueSpan> {
    auto span = rec::cue_span(data, id);
    if (!span) return std::nullopt;
    return transcribe::CueSpan{span->start, span->end};
  };
  links.mask_recording = [](std::vector<std::int16_t>& samples, std::optional<transcribe::CueSpan> span) {
    // The buffer is moved out and the masked result assigned back, so the caller's own vector
    // changes.
    samples = audio::cue::mask_recording(std::move(samples), to_audio(span));
  };
  links.flac_bytes = [](std::span<const std::int16_t> samples,
                        std::uint32_t rate) -> std::expected<std::string, std::string> {
    auto bytes = audio::flac::flac_bytes(samples, rate);
    if (!bytes) return std::unexpected(bytes.error());
    // The string is a container of bytes, not text. It is built from a range, so zero bytes inside
    // the FLAC data don't cut it short.
    return std::string(bytes->begin(), bytes->end());
  };

  // A key store that cannot be read is its own error, never taken for "no key".
  links.read_key = providers::stored_key;

  // Taken once, when the wiring runs, so `app.audio` has to be set by then: a weak pointer made
  // from an empty one stays empty. Once the engine is gone, no recording counts as in use and
  // clearing a cloud pass does nothing.
  std::weak_ptr<audio::AudioEngine> engine = app.audio;
  links.audio_is_using = [engine](const std::string& id) {
    auto held = engine.lock();
    return held && held->is_using(id);
  };
  links.clear_cloud_pass = [engine](const std::string& id) {
    if (auto held = engine.lock()) held->clear_cloud_pass(id);
  };
  AppContext* context = &app;
  // Asks for the settings at each call, so a changed setting counts without wiring again.
  links.recordings_off = [context] { return settings::load_settings(*context).recordingsOff; };
  links.apply_recordings_retention = [context, engine]() -> std::expected<std::uint64_t, std::string> {
    const auto current = settings::load_settings(*context);
    std::set<std::string> spared;
    // Recordings the engine names are kept out of the clean-up. With no engine the set stays empty
    // and the settings alone decide.
    if (auto held = engine.lock()) spared = audio::retention_exclusions(*held);
    auto data = audio::audio_data_dir();
    if (!data) return std::unexpected(data.error());
    return rec::enforce_retention_from_settings(*data, current, spared).removed;
  };
  // A dictation's texts wait while the page loads, and its completion and
  // failures wait behind them, so the page never sees the end before the text.
  links.to_page = [context](std::string_view name, const nlohmann::ordered_json& payload) {
    // The name picks the route: "dictation-failed" queues behind the text, while a name not listed
    // here goes straight out, or is dropped when there is no event sink.
    if (name == "dictation-text")
      shortcut::emit_to_page(*context, name, payload);
    else if (name == "dictation-complete" || name == "dictation-failed")
      shortcut::emit_behind_text(*context, name, payload);
    else if (context->events)
      context->events->emit(name, payload);
  };
}

}  // namespace

// The context goes unused because `wire` receives one as its own argument when the wiring is run.
void install(AppContext&) {
  transcribe::set_wiring(wire);
  audio::set_retranscribing_hook([]() -> std::expected<std::set<std::string>, std::string> {
    return transcribe::retranscribe::in_progress();
  });
}

}  // namespace speech_links
