/*
 * Turns a recording on disk into signed 16-bit samples, or into an error text that starts with the
 * path. load_samples_i16 reads the first 12 bytes and picks a route: a RIFF/WAVE signature hands
 * the open descriptor to load_wav, which rewinds it and walks the chunks, while other content is
 * decoded as raw samples, those 12 bytes included. load_raw_range makes no such check and reads by
 * offset, so a WAV header would come back as samples. Sample limits are turned into byte limits
 * before reading, and reads interrupted by a signal are retried.
 */
#include "recordings/pcm_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/stored_file.h"

namespace audio::pcm_file {
namespace fs = std::filesystem;
namespace {

// Even, like the 12-byte head read before it, so a full block never ends in the middle of a
// sample.
constexpr std::size_t kBlock = 262'144;

std::string os_text(int code) { return fmt::format("{} (os error {})", std::system_category().message(code), code); }

// Reads until `want` bytes are in or the file ends; -1 on a read error (errno set).
ssize_t read_full(int fd, std::uint8_t* into, std::size_t want) {
  // A count below `want` therefore means the file ended, which the raw loop in load_samples_i16
  // relies on to stop.
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd, into + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Closes the descriptor on every return path, after the error text has been built, so close cannot
// disturb the errno being reported. load_wav gets the bare number, since a copied Fd would close
// it a second time.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// The bytes are widened before shifting: left as int, a top byte of 0x80 or more would be shifted
// into the sign bit. The caller makes sure that four bytes exist at `at`.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Room for a WAV file's chunks besides its samples.
constexpr std::uint64_t kWavHeaderRoom = 1u << 20;

std::expected<std::vector<std::int16_t>, std::string> load_wav(int fd, const std::string& name, std::uint64_t most) {
  // The signature check has already consumed 12 bytes, and the chunk offsets below count from the
  // start of the file.
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(fmt::format("{}: {}", name, os_text(errno)));
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[65536];
  // The comparison comes first so that the sum cannot wrap. With `most` at 16000 the limit is
  // 32000 + 1048576 = 1080576 bytes; the default `most` gives no practical limit.
  const std::uint64_t limit = most > (UINT64_MAX - kWavHeaderRoom) / 2 ? UINT64_MAX : most * 2 + kWavHeaderRoom;
  while (bytes.size() < limit) {
    ssize_t n = ::read(fd, block, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, limit - bytes.size())));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("{}: {}", name, os_text(errno)));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), block, block + n);
  }
  auto no_chunk = [&](std::string_view which) {
    return std::unexpected(fmt::format("{}: not a PCM WAV - no '{}' chunk found", name, which));
  };
  // 12 bytes of RIFF header and 8 of a first chunk header.
  if (bytes.size() < 20) return no_chunk("fmt ");

  // Offsets into `bytes` of a chunk's content, without its 8-byte header.
  struct Chunk {
    std::size_t start = 0;
    std::size_t length = 0;
  };
  std::optional<Chunk> fmt_chunk, data_chunk;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::string_view chunk_id(reinterpret_cast<const char*>(bytes.data() + at), 4);
    std::uint64_t size = u32_at(bytes, at + 4);
    std::size_t start = at + 8;
    // A chunk may claim more than was read, because the file is cut short or the limit stopped the
    // reading; it is then clamped to what is there.
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - start));
    if (chunk_id == "fmt ") fmt_chunk = Chunk{start, length};
    if (chunk_id == "data") data_chunk = Chunk{start, length};
    // Chunks are padded to an even length: content of 5 bytes at 20 puts the next header at 26.
    // The sum is 64-bit, so a huge claimed size ends the walk instead of wrapping back.
    std::uint64_t next = start + size + (size % 2);
    if (next > bytes.size()) break;
    at = static_cast<std::size_t>(next);
  }
  if (!fmt_chunk) return no_chunk("fmt ");
  if (!data_chunk) return no_chunk("data");
  // The fields read below reach up to byte 16 of the chunk, so this check has to come before them.
  if (fmt_chunk->length < 16)
    return std::unexpected(
        fmt::format("{}: 'fmt ' chunk is {} bytes, too short to describe the audio", name, fmt_chunk->length));
  std::uint16_t tag = u16_at(bytes, fmt_chunk->start);
  std::uint16_t channels = u16_at(bytes, fmt_chunk->start + 2);
  std::uint32_t rate = u32_at(bytes, fmt_chunk->start + 4);
  std::uint16_t bits = u16_at(bytes, fmt_chunk->start + 14);
  if (fmt_chunk->length != 16 || tag != 1)
    return std::unexpected(fmt::format(
        "{}: only plain PCM WAV is supported (fmt chunk is {} bytes, format tag {}, wanted 16 and 1)", name,
        fmt_chunk->length, tag));
  if (rate != 16000 || channels != 1 || bits != 16)
    return std::unexpected(fmt::format("{}: expected mono 16-bit {} Hz PCM, found {} channel(s), {}-bit, {} Hz",
                                       name, 16000, channels, bits, rate));
  std::size_t length = data_chunk->length;
  // Ten bytes with `most` at 3 become 6. An odd length within the limit is kept, and decode_le_i16
  // then reports it.
  if (length / 2 > most) length = static_cast<std::size_t>(most * 2);
  return decode_le_i16(std::span(bytes.data() + data_chunk->start, length), name);
}

}  // namespace

std::expected<std::vector<std::int16_t>, std::string> decode_le_i16(std::span<const std::uint8_t> bytes,
                                                                    std::string_view path) {
  if (bytes.size() % 2 != 0)
    return std::unexpected(fmt::format("{}: {} bytes is not a whole number of 16-bit samples (odd trailing byte)",
                                       path, bytes.size()));
  std::vector<std::int16_t> samples(bytes.size() / 2);
  // The low byte comes first: 0xFE 0xFF combine to 65534, which the cast turns into -2.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}

std::expected<std::vector<std::int16_t>, std::string> load_samples_i16(const fs::path& path, std::uint64_t most) {
  const std::string name = path.string();
  Fd file{stored_file::open_regular(path)};
  if (file.fd < 0) return std::unexpected(fmt::format("{}: {}", name, os_text(errno)));
  std::uint8_t head[12];
  ssize_t got = read_full(file.fd, head, sizeof head);
  if (got < 0) return std::unexpected(fmt::format("{}: {}", name, os_text(errno)));
  // A shorter file leaves the end of `head` unset, so the count is tested before the bytes; such a
  // file is treated as raw.
  if (got == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
    return load_wav(file.fd, name, most);

  std::vector<std::int16_t> samples;
  struct stat st {};
  // The size only guides the reservation, so a failed fstat is not an error.
  std::uint64_t size = ::fstat(file.fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : static_cast<std::uint64_t>(got);
  samples.reserve(static_cast<std::size_t>(std::min(size / 2, most)));
  std::uint64_t total = 0;
  // The low byte of a sample whose high byte has not arrived yet.
  std::optional<std::uint8_t> waiting;
  // Pieces may split a sample: 3 bytes give one sample and a waiting byte, and 3 more complete
  // that sample and add another.
  auto take = [&](const std::uint8_t* bytes, std::size_t n) {
    total += n;
    std::size_t i = 0;
    if (waiting && n > 0) {
      samples.push_back(static_cast<std::int16_t>(*waiting | (bytes[0] << 8)));
      waiting.reset();
      i = 1;
    }
    for (; i + 1 < n; i += 2) samples.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    if (i < n) waiting = bytes[i];
  };
  const std::uint64_t limit = most > UINT64_MAX / 2 ? UINT64_MAX : most * 2;
  // The limit can be smaller than the head: with `most` at 2 only 4 of the 12 bytes count, and the
  // loop below does not run.
  take(head, static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(got), limit)));
  std::vector<std::uint8_t> block(kBlock);
  while (total < limit) {
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), limit - total));
    ssize_t n = read_full(file.fd, block.data(), ask);
    if (n < 0) return std::unexpected(fmt::format("{}: {}", name, os_text(errno)));
    if (n == 0) break;
    take(block.data(), static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < ask) break;
  }
  // A limit of `most * 2` is even, so a byte left over here comes from the file's own length and
  // not from the cut.
  if (waiting)
    return std::unexpected(
        fmt::format("{}: {} bytes is not a whole number of 16-bit samples (odd trailing byte)", name, total));
  return samples;
}

std::expected<std::vector<std::int16_t>, std::string> load_raw_range(const fs::path& path, std::uint64_t first,
                                                                     std::uint64_t count) {
  const std::string name = path.string();
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before the regular-file check could
  // refuse it.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return std::unexpected(fmt::format("{}: {}", name, os_text(errno)));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(fmt::format("{}: {}", name, os_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{}: not a regular file", name));
  const std::uint64_t have = static_cast<std::uint64_t>(st.st_size) / 2;
  if (first >= have) return std::vector<std::int16_t>{};
  // The return above keeps the subtraction from wrapping. An 11-byte file has 5 samples; from
  // sample 3 with a count of 10, n is 2, read from byte 6.
  const std::uint64_t n = std::min(count, have - first);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n * 2));
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t r = ::pread(file.fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(first * 2 + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("{}: {}", name, os_text(errno)));
    }
    // The file has shrunk since fstat; what was read is still returned.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  // Drops half a sample, which decode_le_i16 would refuse.
  bytes.resize(got - got % 2);
  return decode_le_i16(bytes, name);
}

}  // namespace audio::pcm_file
