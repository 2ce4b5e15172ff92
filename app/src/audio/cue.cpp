/*
 * Builds short notification sounds from tables of notes and plays them through ALSA. play() starts
 * a thread that runs play_blocking(), which asks the default device for its format, renders the
 * cue at that rate and hands a Feed to the stream's callback. The callback owns the Feed's
 * counters and reports through shared atomics, which the cue's thread polls until the sound has
 * drained, the stream fails or the device stops asking. With a hook, the thread also reports when
 * the cue became audible, or settles the mask cell if no callback came, so the search for it can
 * end.
 */
#include "audio/cue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

#include "audio/alsa.h"
#include "platform/log.h"
#include "platform/runtime.h"

namespace audio::cue {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::audio::cue";
constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;

// Nearest integer, halves away from zero; negative or NaN counts as 0.
std::size_t rounded(float x) {
  // Written as a negated test so that NaN lands here too; casting NaN to an integer is undefined.
  if (!(x > 0.0f)) return 0;
  return static_cast<std::size_t>(std::round(x));
}

Note tone(float start_ms, float hz) { return Note{{}, start_ms, 65.0f, hz, hz, 0.2f, 35.0f, 0.35f}; }

// Notes of this shape outlast the 90 ms between their starts in the table, so neighbouring ones
// ring over each other.
Note bell(float start_ms, float duration_ms, float hz, float decay_ms, float partial_decay_ms) {
  return Note{{{4.0f, 0.45f, partial_decay_ms}, {10.0f, 0.12f, 6.0f}}, start_ms, duration_ms, hz, hz, 0.0f,
              decay_ms, 0.5f};
}

// The rows must stay in the order of the Cue enum's values, because spec() indexes by them. A
// length has to cover the last note's start plus its duration, 80 + 65 = 145 ms in the first row,
// or render() cuts the note short. The row with a room runs to 640 ms although its last note ends
// at 180 + 260 = 440, which leaves 200 ms for the echo.
const std::array<CueSpec, 5>& table() {
  static const std::array<CueSpec, 5> specs = {
      CueSpec{std::nullopt, {tone(0, 659.26f), tone(80, 880.0f)}, 145.0f, 0.12589f},
      CueSpec{std::nullopt, {tone(0, 880.0f), tone(80, 659.26f)}, 145.0f, 0.12589f},
      CueSpec{std::nullopt, {Note{{}, 0.0f, 90.0f, 392.0f, 329.63f, 0.0f, 30.0f, 0.0f}}, 90.0f, 0.08913f},
      CueSpec{0.12f,
              {bell(0, 180, 440.0f, 55, 18), bell(90, 180, 554.365f, 55, 18), bell(180, 260, 659.255f, 80, 22)},
              640.0f,
              0.07943f},
      CueSpec{std::nullopt, {tone(0, 659.26f), tone(110, 659.26f), tone(220, 659.26f)}, 285.0f, 0.08913f},
  };
  return specs;
}

}  // namespace

std::string_view name(Cue cue) {
  switch (cue) {
    case Cue::Start: return "Start";
    case Cue::Stop: return "Stop";
    case Cue::Discard: return "Discard";
    case Cue::Ready: return "Ready";
    case Cue::NothingHeard: return "NothingHeard";
  }
  // Reached just for a value outside the enum, such as one cast from an integer.
  return "Start";
}

const CueSpec& spec(Cue cue) { return table()[static_cast<std::size_t>(cue)]; }

std::vector<float> render(Cue cue, std::uint32_t sample_rate) {
  const CueSpec& s = spec(cue);
  const auto rate = static_cast<float>(sample_rate);
  const std::size_t total = rounded(s.length_ms * rate / 1000.0f);
  std::vector<float> buffer(total, 0.0f);
  // The ramps are at least one sample long, so the divisions by them below stay defined at very
  // low rates.
  const float attack = std::max(rate * 5.0f / 1000.0f, 1.0f);
  const float release = std::max(rate * 10.0f / 1000.0f, 1.0f);

  for (const Note& note : s.notes) {
    const std::size_t start = rounded(note.start_ms * rate / 1000.0f);
    // A note is cut at the end of the buffer, and one that starts past it gets no samples; without
    // that test total - start would wrap round. At 16 kHz the second tone starts at 1280 and lasts
    // 1040 samples, exactly filling the 2320.
    const std::size_t n = start >= total ? 0 : std::min(rounded(note.duration_ms * rate / 1000.0f), total - start);
    float p = 0.0f;
    std::vector<float> q(note.partials.size(), 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
      const float fi = static_cast<float>(i);
      const float t = fi / rate;
      float e = 1.0f;
      // Raised-cosine fade-in, from 0 at the first sample to 1 after 5 ms; a sudden start would
      // click.
      if (attack > fi) e = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * fi / attack);
      const float from_end = static_cast<float>(n - 1 - i);
      // The same curve backwards over the last 10 ms. It multiplies e, so a note shorter than both
      // ramps still starts and ends at zero.
      if (release > from_end) e *= 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * from_end / release);
      // The pitch glides in a straight line and reaches end_hz on the last sample. A one-sample
      // note has no line to follow and would divide by zero.
      const float f = n == 1 ? note.start_hz
                             : note.start_hz + (note.end_hz - note.start_hz) * fi / static_cast<float>(n - 1);
      // The strike is a burst at six times the pitch that fades with a 6 ms time constant, so it
      // colours just the beginning of the note.
      float body = std::sin(p) + note.second_harmonic * std::sin(2.0f * p) +
                   note.strike * std::exp(-t / 0.006f) * std::sin(6.0f * p);
      for (std::size_t k = 0; k < note.partials.size(); ++k) {
        const Partial& partial = note.partials[k];
        body += partial.level * std::exp(-t / (partial.decay_ms / 1000.0f)) * std::sin(q[k]);
        // A partial keeps its own phase, because a ratio that is not a whole number would jump if
        // it were derived from p when p wraps.
        q[k] = std::fmod(q[k] + partial.ratio * f * two_pi / rate, two_pi);
      }
      buffer[start + i] += std::exp(-t / (note.decay_ms / 1000.0f)) * e * body;
      // Phase is added up step by step rather than computed from t, so a gliding pitch stays
      // continuous. Wrapping at two pi keeps the float small and precise, and does not disturb
      // sin(2p) or sin(6p), whose multiples are whole.
      p = std::fmod(p + f * two_pi / rate, two_pi);
    }
  }

  if (s.room) {
    apply_room(buffer, sample_rate, *s.room);
    // The echo is still sounding where the buffer stops, so its last 60 ms are faded; i counts
    // back from the end, which makes the final sample zero.
    const std::size_t m = std::min(rounded(rate * 60.0f / 1000.0f), total);
    for (std::size_t i = 0; i < m; ++i)
      buffer[total - 1 - i] *=
          0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(m));
  }

  // Scaling comes last because overlapping notes and the room change the level. NaN samples are
  // ignored in the search for the largest, and a silent or empty buffer is left alone rather than
  // divided by zero.
  float largest = 0.0f;
  for (float v : buffer)
    if (!std::isnan(v)) largest = std::max(largest, std::fabs(v));
  if (largest > 0.0f) {
    const float gain = s.peak / largest;
    for (float& v : buffer) v *= gain;
  }
  return buffer;
}

void apply_room(std::span<float> samples, std::uint32_t sample_rate, float amount) {
  struct Line {
    std::vector<float> data;
    std::size_t index = 0;
    float state = 0.0f;
  };
  const auto rate = static_cast<float>(sample_rate);
  auto make = [&](float delay_ms) {
    Line line;
    // At least one slot, since the index is taken modulo the size. At 16 kHz a 29.7 ms line holds
    // 475 samples.
    line.data.assign(std::max<std::size_t>(rounded(rate * delay_ms / 1000.0f), 1), 0.0f);
    return line;
  };
  // The combs run side by side and are averaged, then the allpasses follow one after the other to
  // thicken the echoes. The unequal delays keep the repeats from falling together.
  std::array<Line, 4> combs = {make(29.7f), make(37.1f), make(41.1f), make(43.7f)};
  std::array<Line, 2> allpasses = {make(5.0f), make(1.7f)};
  for (float& x : samples) {
    float acc = 0.0f;
    for (Line& comb : combs) {
      const float y = comb.data[comb.index];
      // A low-pass in the feedback path, so high tones die away sooner. Its weights add up to 1,
      // which leaves 0.72 as the loop's largest gain; at 1 or more the echo would not decay.
      comb.state = 0.7f * y + 0.3f * comb.state;
      comb.data[comb.index] = 0.72f * comb.state + x;
      comb.index = (comb.index + 1) % comb.data.size();
      acc += y;
    }
    acc /= 4.0f;
    for (Line& allpass : allpasses) {
      const float y = allpass.data[allpass.index];
      const float v = acc + 0.5f * y;
      allpass.data[allpass.index] = v;
      allpass.index = (allpass.index + 1) % allpass.data.size();
      acc = y - 0.5f * v;
    }
    x = x + acc * amount;
  }
}

// ---- playback ----

namespace {
std::uint64_t micros(std::chrono::steady_clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  // A negative time would turn into a huge unsigned number and upset the comparisons made with it.
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}
}  // namespace

void Feed::on_callback(std::uint64_t frames, std::chrono::steady_clock::time_point callback_instant,
                       std::chrono::steady_clock::time_point playback_instant) {
  // Has to run before next() in the same callback, because the drain length there depends on
  // max_frames.
  max_frames = std::max(max_frames, frames);
  largest_buffer->store(max_frames);
  const auto now = std::chrono::steady_clock::now();
  last_callback_us->store(micros(now - started));
  if (first) {
    first = false;
    first_callback->playback_delay_us.store(
        playback_instant > callback_instant ? micros(playback_instant - callback_instant) : 0);
    first_callback->after_capture_us.store(micros(now - capture_opened));
    // Stored after the two times, so a thread that reads seen as true also finds them filled in.
    first_callback->seen.store(true);
  }
}

float Feed::next() {
  const std::uint64_t length = samples->size();
  const float value = position < length ? (*samples)[position] : 0.0f;
  ++position;
  // The position keeps counting through the silence after the cue. At 48 kHz with buffers of 1024
  // frames, a 145 ms cue is done at 6960 + 3840 + 2048 = 12848 frames. Stopping at 6960 could cut
  // off sound still queued in the device.
  if (position >= length + tail_frames + 2 * max_frames) done->store(true);
  return value;
}

float to_f32(float x) { return x; }

std::int32_t to_i32(float x) {
  if (std::isnan(x)) return 0;
  // Scaled in double because a float cannot hold 2147483647 and would round it up past the range.
  // An input of 1.0 gives 2147483648 and is caught by the upper limit.
  const double v = static_cast<double>(x) * 2147483648.0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::int16_t to_i16(float x) {
  // NaN passes through clamp unchanged, and its cast would be undefined.
  if (std::isnan(x)) return 0;
  return static_cast<std::int16_t>(std::clamp(x * 32768.0f, -32768.0f, 32767.0f));
}

// Flipping the top bit moves the signed range up by 32768: silence becomes 32768, the lowest value
// 0 and the highest 65535.
std::uint16_t to_u16(float x) { return static_cast<std::uint16_t>(static_cast<std::uint16_t>(to_i16(x)) ^ 0x8000u); }

namespace {

template <class T, class Convert>
alsa::OutputData writer(std::shared_ptr<Feed> feed, std::uint16_t channels, Convert convert) {
  // The callback holds its own reference to the Feed, so the Feed lives as long as the stream's
  // copy of this function. The samples argument counts values over all channels: 2048 in stereo
  // are 1024 frames. The inner bound keeps an incomplete last frame from writing past the buffer.
  return [feed, channels, convert](void* data, std::size_t samples, const alsa::CallbackInfo& info) {
    const std::size_t c = std::max<std::uint16_t>(channels, 1);
    auto* out = static_cast<T*>(data);
    feed->on_callback(samples / c, info.callback, info.playback);
    for (std::size_t i = 0; i < samples; i += c) {
      const T value = convert(feed->next());
      for (std::size_t ch = 0; ch < c && i + ch < samples; ++ch) out[i + ch] = value;
    }
  };
}

// Settles the cell without a span, for a cue that did not reach the device, so there is nothing to
// search for or mask.
void settle_unheard(const StartCueHook& hook) {
  if (hook.cell) hook.cell->settle(std::nullopt);
}

}  // namespace

std::expected<void, std::string> play_blocking(Cue cue, const StartCueHook* hook) {
  // Lives outside attempt() because the report for the hook reads it after the stream is gone.
  auto first_callback = std::make_shared<FirstCallback>();
  const auto playing_start = std::chrono::steady_clock::now();
  const auto opening_start = playing_start;
  std::optional<std::chrono::steady_clock::duration> open_time;
  std::uint32_t rate = 0;

  auto attempt = [&]() -> std::expected<void, std::string> {
    const auto device = alsa::default_output_device();
    if (!device) return std::unexpected(std::string("no output device"));
    const auto config = alsa::default_output_config(*device);
    if (!config) return std::unexpected("no usable output config: " + config.error().text);
    rate = config->sample_rate;
    // Rendered at the device's own rate, so the samples go out without resampling.
    auto samples = std::make_shared<const std::vector<float>>(render(cue, config->sample_rate));

    auto feed = std::make_shared<Feed>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto last_callback_us = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto largest_buffer = std::make_shared<std::atomic<std::uint64_t>>(0);
    feed->started = std::chrono::steady_clock::now();
    feed->capture_opened = hook ? hook->capture_opened : playing_start;
    feed->samples = samples;
    feed->done = done;
    feed->last_callback_us = last_callback_us;
    feed->largest_buffer = largest_buffer;
    feed->first_callback = first_callback;
    feed->tail_frames = static_cast<std::uint64_t>(config->sample_rate) * 80 / 1000;

    alsa::OutputData data;
    switch (config->format) {
      case alsa::SampleFormat::f32: data = writer<float>(feed, config->channels, to_f32); break;
      case alsa::SampleFormat::i32: data = writer<std::int32_t>(feed, config->channels, to_i32); break;
      case alsa::SampleFormat::i16: data = writer<std::int16_t>(feed, config->channels, to_i16); break;
      case alsa::SampleFormat::u16: data = writer<std::uint16_t>(feed, config->channels, to_u16); break;
      default: return std::unexpected("unsupported output sample format " + alsa::format_name(config->format));
    }
    auto stream = alsa::build_output_stream(*device, *config, std::move(data), [failed] { failed->store(true); });
    if (!stream) return std::unexpected("could not open: " + stream.error().text);
    if (auto played = (*stream)->play(); !played) return std::unexpected("could not start: " + played.error().text);
    open_time = std::chrono::steady_clock::now() - opening_start;

    std::expected<void, std::string> outcome;
    bool told_where = false;
    for (;;) {
      // The search for the cue follows where it really sounds.
      if (hook && hook->cell && !told_where && first_callback->seen.load()) {
        // Told once, in milliseconds after the capture opened: a callback at 120000 us with 40000
        // us of delay gives 160.
        told_where = true;
        hook->cell->cue_sounds_at((first_callback->after_capture_us.load() + first_callback->playback_delay_us.load()) / 1000);
      }
      // Tested before the error flag, so a cue that has fully drained counts as played even if the
      // stream fails right after.
      if (done->load()) break;
      if (failed->load()) {
        outcome = std::unexpected(std::string("the output stream reported an error"));
        break;
      }
      const std::uint64_t since = micros(std::chrono::steady_clock::now() - feed->started);
      // The time of the last callback starts at 0, which stands for feed->started, so a device
      // that does not call at all also runs into this limit.
      if (since >= last_callback_us->load() + 3'000'000) {
        outcome = std::unexpected(fmt::format("the output device stopped asking for samples for {} s", 3));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stream->reset();  // destroys the stream; no callback runs after this
    if (outcome) {
      const auto played_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - playing_start).count();
      logging::info(kTarget, "dictation cue {} played out in {} ms (device buffer about {} ms)", name(cue),
                    played_ms, largest_buffer->load() * 1'000'000 / std::max<std::uint32_t>(rate, 1) / 1000);
    }
    return outcome;
  };

  auto outcome = attempt();
  if (hook) {
    // Reading the times here needs the stream to be gone or a callback to have been seen; both
    // hold once attempt() has returned and this test passes.
    if (first_callback->seen.load()) {
      const auto open = open_time.value_or(std::chrono::steady_clock::now() - playing_start);
      const std::uint64_t after = first_callback->after_capture_us.load();
      const std::uint64_t delay = first_callback->playback_delay_us.load();
      // The limit of 9 seconds leaves one second for the search, which ends at ten seconds of
      // recording at the latest.
      logging::info(kTarget,
                    "start cue: output open after {} ms, first callback {} ms after capture opened, reported "
                    "playback delay {} ms{}",
                    std::chrono::duration_cast<std::chrono::milliseconds>(open).count(), after / 1000, delay / 1000,
                    after + delay > 9'000'000 ? "; later than the search for it reaches, so recognition may hear it"
                                              : "");
    } else {
      // No callback ran, so the recording cannot contain the cue. If one did run, even in a cue
      // that failed later, the decision is left to the listener.
      settle_unheard(*hook);
    }
  }
  return outcome;
}

void play(Cue cue, std::optional<StartCueHook> hook) {
  // Shared so that the failure path below can still reach the hook if the thread does not start.
  auto shared_hook = hook ? std::make_shared<StartCueHook>(std::move(*hook)) : nullptr;
  auto started = runtime::spawn_named("dictation-cue", [cue, shared_hook] {
    auto outcome = play_blocking(cue, shared_hook.get());
    if (!outcome) logging::info(kTarget, "dictation cue {} did not play: {}", name(cue), outcome.error());
  });
  if (!started) {
    logging::info(kTarget, "dictation cue {}: could not spawn its thread: {}", name(cue), started.error());
    // Without a thread play_blocking() does not run, so the cell has to be settled here.
    if (shared_hook) settle_unheard(*shared_hook);
  }
}

}  // namespace audio::cue
