/*
 * Turns a stored recording into a complete WAV image in memory, or into the path and format an
 * encoder needs to read the raw file itself. Both routes check the id, then read the sidecar, and
 * only then look at the raw audio, so a recording without a readable sidecar fails whatever audio
 * it has. The WAV route appends the audio behind an empty header and fills that header last, from
 * the length really read.
 */
#include "recordings/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/stored_file.h"
#include "recordings/files.h"

namespace audio::recording {
namespace fs = std::filesystem;
namespace {

// RIFF numbers are little-endian, so the low byte goes first whatever the host's order.
void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xff);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// 32036 (0x7d24) is stored as 24 7d 00 00.
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, AudioError> wav_bytes(const fs::path& data_dir, std::string_view id) {
  // The id becomes part of file paths below, so it is checked before any is built.
  if (auto ok = validate_id(id); !ok) return std::unexpected(ok.error());
  auto sidecar = read_sidecar(sidecar_path(data_dir, id));
  if (!sidecar)
    return std::unexpected(AudioError::storage(fmt::format("no recording {}: {}", id, sidecar.error().text())));
  fs::path raw = pcm_path(data_dir, id);
  int fd = stored_file::open_regular(raw);
  if (fd < 0) {
    // The raw audio of a recording whose audio alone was cleared is gone on purpose.
    if (errno == ENOENT)
      return std::unexpected(AudioError::storage(fmt::format("recording {} has no audio on disk", id)));
    return std::unexpected(AudioError::storage(IoError::from_errno(errno).text()));
  }
  struct stat st {};
  // Only the audio the sidecar accounts for: a raw file grown far past it is not
  // loaded whole into this process and the page.
  std::uint64_t want = samples_to_read(*sidecar) * 2;
  // The smaller of the two lengths wins. If fstat fails, the sidecar's length stands and the end
  // of the file stops the loop.
  if (::fstat(fd, &st) == 0) want = std::min<std::uint64_t>(want, static_cast<std::uint64_t>(st.st_size));
  // Holds the header's place, so the audio never has to be moved.
  std::vector<std::uint8_t> out(44, 0);
  out.reserve(44 + static_cast<std::size_t>(want));
  std::uint8_t block[65536];
  // A read may return less than asked, so the loop counts what has arrived, without the 44 header
  // bytes.
  while (out.size() - 44 < want) {
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, want - (out.size() - 44)));
    ssize_t n = ::read(fd, block, ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the cause is kept first.
      int code = errno;
      ::close(fd);
      return std::unexpected(AudioError::storage(IoError::from_errno(code).text()));
    }
    // The file ended early; the header will describe the bytes that did arrive.
    if (n == 0) break;
    out.insert(out.end(), block, block + n);
  }
  ::close(fd);
  if (out.size() == 44) return std::unexpected(AudioError::unknown(fmt::format("recording {} has no audio on disk", id)));

  // A sidecar that says 0 channels or 0 Hz describes no playable audio; ours are
  // always mono 16 kHz.
  std::uint16_t channels = sidecar->channels == 0 ? 1 : sidecar->channels;
  std::uint32_t rate = sidecar->sampleRate == 0 ? kSampleRate : sidecar->sampleRate;
  // Two bytes per sample for each channel: 2 for mono, 4 for stereo.
  std::uint16_t block_align = static_cast<std::uint16_t>(channels * 2);
  auto total = static_cast<std::uint32_t>(out.size());
  std::copy_n("RIFF", 4, out.begin());
  // RIFF's size leaves out its own first 8 bytes: one second of 16 kHz mono gives 32044 bytes in
  // all and 32036 here.
  put_u32(out, 4, total - 8);
  std::copy_n("WAVE", 4, out.begin() + 8);
  std::copy_n("fmt ", 4, out.begin() + 12);
  // The format chunk's body is 16 bytes long, and format 1 is plain PCM.
  put_u32(out, 16, 16);
  put_u16(out, 20, 1);
  put_u16(out, 22, channels);
  put_u32(out, 24, rate);
  // Bytes per second: 16000 * 2 = 32000 for 16 kHz mono.
  put_u32(out, 28, rate * block_align);
  put_u16(out, 32, block_align);
  put_u16(out, 34, 16);
  std::copy_n("data", 4, out.begin() + 36);
  put_u32(out, 40, total - 44);
  return out;
}

// Loads no audio: it checks the raw file's size and passes on its path with the sidecar's rate and
// channels.
std::expected<EncodingSource, AudioError> audio_for_encoding(const fs::path& data_dir, std::string_view id) {
  if (auto ok = validate_id(id); !ok) return std::unexpected(ok.error());
  auto sidecar = read_sidecar(sidecar_path(data_dir, id));
  if (!sidecar)
    return std::unexpected(AudioError::storage(fmt::format("no recording {}: {}", id, sidecar.error().text())));
  fs::path raw = pcm_path(data_dir, id);
  struct stat st {};
  if (::stat(raw.c_str(), &st) != 0)
    return std::unexpected(AudioError::storage(fmt::format("no audio for {}: {}", id, IoError::from_errno(errno).text())));
  // One 16-bit sample takes two bytes, so a file of 0 or 1 bytes holds none.
  if (st.st_size < 2) return std::unexpected(AudioError::unknown(fmt::format("recording {} has no audio on disk", id)));
  return EncodingSource{raw, sidecar->sampleRate, sidecar->channels};
}

}  // namespace audio::recording
