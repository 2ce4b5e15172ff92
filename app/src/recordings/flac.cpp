/*
 * Encodes 16-bit PCM as FLAC, either from memory into a byte vector or from a raw file into a
 * destination file. Both routes configure the encoder the same way, start it on a sink, feed it
 * block by block and finish it, which completes the header. The sink's callbacks do the writing
 * and seeking and keep the first system error, as the encoder itself reports just a state. The
 * file route writes to a temporary file and renames it once it is flushed and closed.
 */
#include "recordings/flac.h"

#include <FLAC/format.h>
#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic.h"
#include "base/stored_file.h"
#include "base/export_destination.h"

namespace audio::flac {
namespace fs = std::filesystem;
namespace {

std::string os_text(int code) { return fmt::format("{} (os error {})", std::system_category().message(code), code); }

// Lets the early returns release the encoder without a call of their own.
struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};
using Encoder = std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter>;

// Where the encoder's bytes go: a growing buffer or an open file. The encoder
// seeks back to rewrite STREAMINFO with the final count and MD5 at the end.
struct Sink {
  // When this is set the callbacks use the buffer and ignore fd; otherwise they write to fd. The
  // sink owns neither.
  std::vector<std::uint8_t>* memory = nullptr;
  int fd = -1;
  // Kept up to date in both modes, because tell_cb answers from it without asking the system.
  std::uint64_t position = 0;
  std::optional<std::string> failure;  // the first write or seek error
};

// Writes at the current position, which is not always the end. The buffer grows only when a write
// passes its end: with 5000 bytes held, 16 bytes written at position 26 replace what is there and
// the size stays 5000.
FLAC__StreamEncoderWriteStatus write_cb(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                        uint32_t, uint32_t, void* data) {
  auto* sink = static_cast<Sink*>(data);
  if (sink->memory) {
    auto& m = *sink->memory;
    if (m.size() < sink->position + bytes) m.resize(sink->position + bytes);
    std::memcpy(m.data() + sink->position, buffer, bytes);
    sink->position += bytes;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }
  std::size_t done = 0;
  // A short write continues from where it stopped and an interrupted one is retried. On an error
  // the position is left alone and the fatal status stops the encoder.
  while (done < bytes) {
    ssize_t n = ::write(sink->fd, buffer + done, bytes - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (!sink->failure) sink->failure = os_text(errno);
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    done += static_cast<std::size_t>(n);
  }
  sink->position += bytes;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_cb(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  auto* sink = static_cast<Sink*>(data);
  // A buffer needs no system call, since moving the position is the whole seek. For a file the
  // descriptor must move too, or the rewritten header would land at the end.
  if (!sink->memory && ::lseek(sink->fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    if (!sink->failure) sink->failure = fmt::format("could not return to the flac header: {}", os_text(errno));
    return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  }
  sink->position = offset;
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_cb(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<Sink*>(data)->position;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// The settings both routines use; fails with the configuration fault.
std::expected<Encoder, std::string> configured(std::uint32_t sample_rate, std::uint32_t channels) {
  // Rate and channel count are checked before an encoder is created, so the message can name the
  // bad value.
  if (!FLAC__format_sample_rate_is_valid(sample_rate))
    return std::unexpected(fmt::format("invalid flac encoder config: sample rate {} is not valid", sample_rate));
  if (channels == 0 || channels > FLAC__MAX_CHANNELS)
    return std::unexpected(fmt::format("invalid flac encoder config: {} channels is not valid", channels));
  Encoder e(FLAC__stream_encoder_new());
  if (!e) return std::unexpected(std::string("invalid flac encoder config: out of memory"));
  // The chain stops at the first refused setting. These calls must come before the stream is
  // initialised, after which the encoder refuses them. The window is set after the compression
  // level because the level chooses windows of its own.
  bool ok = FLAC__stream_encoder_set_compression_level(e.get(), 5) &&
            FLAC__stream_encoder_set_channels(e.get(), channels) &&
            FLAC__stream_encoder_set_bits_per_sample(e.get(), 16) &&
            FLAC__stream_encoder_set_sample_rate(e.get(), sample_rate) &&
            FLAC__stream_encoder_set_blocksize(e.get(), kBlockSize) &&
            FLAC__stream_encoder_set_apodization(e.get(), "tukey(0.4)") &&
            FLAC__stream_encoder_set_verify(e.get(), false);
  if (!ok) return std::unexpected(std::string("invalid flac encoder config: the encoder refused a setting"));
  return e;
}

// Initialising already writes the first header bytes, so it can fail on a full disk. A recorded
// sink failure tells that case from a bad setting. The encoder keeps the sink's address, so the
// sink must stay in place until encoding is finished.
std::expected<void, std::string> start(FLAC__StreamEncoder* e, Sink& sink) {
  auto status = FLAC__stream_encoder_init_stream(e, write_cb, seek_cb, tell_cb, nullptr, &sink);
  if (status == FLAC__STREAM_ENCODER_INIT_STATUS_OK) return {};
  if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR && sink.failure)
    return std::unexpected(fmt::format("could not write the flac header: {}", *sink.failure));
  return std::unexpected(
      fmt::format("invalid flac encoder config: {}", FLAC__StreamEncoderInitStatusString[status]));
}

std::string encoder_fault(FLAC__StreamEncoder* e) {
  return FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)];
}

}  // namespace

// Encodes mono samples held in memory. Empty input skips the loop and still gives a valid stream
// made of headers alone.
std::expected<std::vector<std::uint8_t>, std::string> flac_bytes(std::span<const std::int16_t> samples,
                                                                 std::uint32_t sample_rate) {
  auto encoder = configured(sample_rate, 1);
  if (!encoder) return std::unexpected(encoder.error());
  FLAC__stream_encoder_set_total_samples_estimate(encoder->get(), samples.size());
  std::vector<std::uint8_t> out;
  out.reserve(samples.size() + 1024);
  Sink sink;
  sink.memory = &out;
  if (auto started = start(encoder->get(), sink); !started) return std::unexpected(started.error());
  // The encoder takes 32-bit values, so each block is widened into this one reused buffer. The
  // last block may be shorter than the rest.
  std::vector<FLAC__int32> wide(kBlockSize);
  for (std::size_t at = 0; at < samples.size(); at += kBlockSize) {
    std::size_t n = std::min<std::size_t>(kBlockSize, samples.size() - at);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), n, wide.begin());
    if (!FLAC__stream_encoder_process_interleaved(encoder->get(), wide.data(), static_cast<uint32_t>(n))) {
      // The state is read before finishing, because finishing can change it.
      std::string fault = encoder_fault(encoder->get());
      FLAC__stream_encoder_finish(encoder->get());
      return std::unexpected(fmt::format("flac encode failed: {}", fault));
    }
  }
  // Finishing writes out what is still pending and goes back to complete the header, so the buffer
  // is not a usable file before this succeeds.
  if (!FLAC__stream_encoder_finish(encoder->get()))
    return std::unexpected(fmt::format("flac bitstream write failed: {}", encoder_fault(encoder->get())));
  return out;
}

std::expected<void, std::string> write_flac_from_pcm_file(const fs::path& raw, const fs::path& destination,
                                                          std::uint32_t sample_rate, std::uint16_t channel_count) {
  const fs::path temp = atomic::temp_path(destination);
  // A channel count of 0 is treated as mono, which also keeps the divisions by frame size below
  // from dividing by zero.
  const std::uint32_t channels = std::max<std::uint32_t>(channel_count, 1);
  int raw_fd = -1;
  int out_fd = -1;
  // Set once the temporary file has been opened, so an earlier failure does not remove a file this
  // call did not open.
  bool created = false;
  // Resetting the descriptors to -1 makes a second call harmless.
  auto cleanup = [&] {
    if (raw_fd >= 0) ::close(raw_fd);
    if (out_fd >= 0) ::close(out_fd);
    raw_fd = out_fd = -1;
  };
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    cleanup();
    if (created) ::unlink(temp.c_str());
    return std::unexpected(std::move(text));
  };

  auto encoder = configured(sample_rate, channels);
  if (!encoder) return fail(encoder.error());

  raw_fd = stored_file::open_regular(raw);
  if (raw_fd < 0) return fail(fmt::format("{}: {}", raw.string(), os_text(errno)));
  // The estimate counts samples per channel: 64000 bytes of stereo give 64000 / 4 = 16000. If the
  // size cannot be had, encoding goes on without it.
  struct stat st {};
  if (::fstat(raw_fd, &st) == 0)
    FLAC__stream_encoder_set_total_samples_estimate(encoder->get(),
                                                    static_cast<std::uint64_t>(st.st_size) / (2 * channels));

  out_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, exports::kFileMode);
  if (out_fd < 0) return fail(fmt::format("{}: {}", temp.string(), os_text(errno)));
  created = true;

  Sink sink;
  sink.fd = out_fd;
  if (auto started = start(encoder->get(), sink); !started) return fail(started.error());

  // One block of interleaved frames at a time; a partial last frame is dropped.
  const std::size_t frame_bytes = 2 * channels;
  std::vector<std::uint8_t> bytes(kBlockSize * frame_bytes);
  std::vector<FLAC__int32> wide(kBlockSize * channels);
  for (;;) {
    std::size_t got = 0;
    // read() may return less than asked, so the block is filled before it is encoded. A short
    // block therefore means the end of the file.
    while (got < bytes.size()) {
      ssize_t n = ::read(raw_fd, bytes.data() + got, bytes.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::string text = fmt::format("could not read the recording: {}", os_text(errno));
        // Finishing comes before fail() because it can still write through the sink, and fail()
        // closes the descriptor the sink uses.
        FLAC__stream_encoder_finish(encoder->get());
        return fail(text);
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    // For stereo a frame is 4 bytes, so 10 bytes read give 2 frames and the last 2 bytes are left
    // out.
    std::size_t frames = got / frame_bytes;
    if (frames == 0) break;
    // Joins the low byte and the high byte whatever the machine's byte order, and the 16-bit cast
    // brings back the sign: FF FF is 65535 and becomes -1.
    for (std::size_t i = 0; i < frames * channels; ++i)
      wide[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (!FLAC__stream_encoder_process_interleaved(encoder->get(), wide.data(), static_cast<uint32_t>(frames))) {
      // The sink's error is preferred because it carries the system's reason, such as a full disk,
      // where the encoder's state says merely that writing failed.
      std::string text = sink.failure ? fmt::format("could not write the flac audio: {}", *sink.failure)
                                       : fmt::format("flac encode failed: {}", encoder_fault(encoder->get()));
      FLAC__stream_encoder_finish(encoder->get());
      return fail(text);
    }
    if (got < bytes.size()) break;
  }
  // Must come before the flush, as this step writes the last audio and rewrites the header.
  if (!FLAC__stream_encoder_finish(encoder->get())) {
    std::string text = sink.failure ? fmt::format("could not finish the flac header: {}", *sink.failure)
                                    : fmt::format("flac encode failed: {}", encoder_fault(encoder->get()));
    return fail(text);
  }
  if (::fsync(out_fd) != 0) return fail(fmt::format("{}: {}", temp.string(), os_text(errno)));
  int closed = ::close(out_fd);
  // Cleared before the result is looked at, so neither fail() nor cleanup() closes the same number
  // again.
  out_fd = -1;
  if (closed != 0) return fail(fmt::format("{}: {}", temp.string(), os_text(errno)));
  cleanup();
  // Until this rename the destination is untouched, so a failed export leaves an existing file as
  // it was. Both descriptors are closed by now, and the temporary file is all that remains to
  // undo.
  if (::rename(temp.c_str(), destination.c_str()) != 0) {
    std::string text = fmt::format("could not put the file in place: {}", os_text(errno));
    ::unlink(temp.c_str());
    return std::unexpected(text);
  }
  return {};
}

}  // namespace audio::flac
