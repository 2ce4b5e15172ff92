/*
 * Fetches a model's files one after the other and gives a file its final name only when its
 * SHA-256 matches the manifest. download_model walks the files, and download_one_file loops over
 * attempts for one of them: it reads the size of the ".part" file, asks fetch_with_mirror for the
 * rest, lets write_response append or overwrite, and ends in verify. The ".part" file is the state
 * that carries over between attempts and runs, so a transfer resumes from its length. A StreamHash
 * follows the bytes as they are written, which can spare a second read of the finished file.
 */
#include "models/download.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "models/crypto_library.h"
#include "models/storage.h"
#include "platform/log.h"

namespace models::download {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kLogTarget = "murrelet_lib::models::download";
constexpr std::size_t kHashRead = 64 * 1024;
// The longest single wait asked of a reader, and so roughly how long a cancellation can go
// unnoticed while no data arrives.
constexpr std::chrono::milliseconds kCancelSlice{200};

std::string errno_text(int err) { return storage::io_text(std::error_code(err, std::generic_category())); }

// An exhausted quota counts as a full disk too. Both end the download with a storage error, while
// other write errors lead to another attempt.
bool no_space(int err) { return err == ENOSPC || err == EDQUOT; }

// Supplies the random part of the retry wait. If the kernel does not fill the number, the middle
// of the range stands in, which gives about half the longest wait.
std::uint32_t random_u32() {
  std::uint32_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r = 0x7fffffffu;
  return r;
}

// Flushes a file's bytes (or a directory's entries) to the device.
std::expected<void, std::string> sync_path(const fs::path& path, bool directory) {
  // O_DIRECTORY makes the open fail if the path is not a directory. Read access is enough for
  // fsync.
  int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(errno_text(err));
  return {};
}

// Stops at the maximum instead of wrapping: UINT64_MAX - 5 plus 10 gives UINT64_MAX. A wrapped sum
// would look like a small need for space and pass the check.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Checks the finished ".part" file's digest (the one taken while it was
// written, else read from the file) and gives it its final name, or counts the failure.
std::expected<void, ModelError> verify(const fs::path& data, const catalogue::ModelManifest& manifest,
                                       const catalogue::FileManifest& file, const StreamHash* streamed = nullptr) {
  fs::path part = storage::part_path(data, manifest.id, file.filename);
  // The streamed digest counts only if it covers the whole file. After a restart with a complete
  // ".part" file the stream has seen 0 bytes, so the file itself is read.
  auto digest = streamed && streamed->usable() && streamed->bytes() == file.bytes ? streamed->hex() : hash_file(part);
  if (!digest) return std::unexpected(ModelError::storage(digest.error()));
  if (*digest != file.sha256) {
    std::error_code ignored;
    // Wrong bytes must not stay, or the next download would find a ".part" file of full length and
    // fail on it again. The recorded failure is what download_one_file looks at before it starts.
    fs::remove(part, ignored);
    (void)storage::record_corrupt_attempt(data, manifest.id, file.filename);
    logging::warn(kLogTarget, "models: {}/{} does not match its sha256", manifest.id, file.filename);
    return std::unexpected(ModelError::corrupt());
  }
  storage::clear_corrupt_attempts(data, manifest.id, file.filename);
  // The bytes reach the device before the name says the file is complete.
  if (auto synced = sync_path(part, false); !synced) return std::unexpected(ModelError::storage(synced.error()));
  std::error_code ec;
  fs::rename(part, storage::file_path(data, manifest.id, file.filename), ec);
  if (ec) return std::unexpected(ModelError::storage(storage::io_text(ec)));
  // The rename is an entry in the directory, so the directory is flushed as well; otherwise a
  // power loss could undo the new name.
  if (auto synced = sync_path(storage::model_dir(data, manifest.id), true); !synced)
    return std::unexpected(ModelError::storage(synced.error()));
  return {};
}

}  // namespace

StreamHash::StreamHash() { reset(); }

// A context exists only once the library is loaded.
StreamHash::~StreamHash() {
  if (ctx_) (*crypto_library::api())->ctx_free(ctx_);
}

// Starts an empty digest, reusing the context if there is one. Without the library, or when the
// start fails, ctx_ stays null: add then does nothing and hex returns an error, so the download
// itself can go on.
void StreamHash::reset() {
  bytes_ = 0;
  const auto& crypto = crypto_library::api();
  if (!crypto) return;
  const auto& c = **crypto;
  if (!ctx_) ctx_ = c.ctx_new();
  if (ctx_ && c.init(ctx_, c.sha256(), nullptr) != 1) {
    c.ctx_free(ctx_);
    ctx_ = nullptr;
  }
}

void StreamHash::add(const char* bytes, std::size_t length) {
  if (!ctx_) return;
  const auto& c = **crypto_library::api();
  // After a failed update the digest no longer matches the bytes, so the context is dropped and
  // the hash stays unusable until the next reset.
  if (c.update(ctx_, bytes, length) != 1) {
    c.ctx_free(ctx_);
    ctx_ = nullptr;
    return;
  }
  bytes_ += length;
}

// Rebuilds the digest of the first length bytes from disk, so that a transfer resumed in a new run
// can go on hashing from there. On a read error or a file that is too short the hash is reset, so
// no partial prefix is left behind.
std::expected<void, std::string> StreamHash::take_prefix(const fs::path& path, std::uint64_t length) {
  reset();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::vector<char> buffer(kHashRead);
  while (bytes_ < length) {
    // The request is cut to what is still missing, so bytes past length are not hashed. For a
    // length of 100000 the reads ask for 65536 and then, if that one was full, 34464.
    ssize_t n = ::read(fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - bytes_)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : 0;
      ::close(fd);
      reset();
      return std::unexpected(err ? errno_text(err) : std::string("the part file is shorter than expected"));
    }
    add(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

std::expected<std::string, std::string> StreamHash::hex() const {
  if (!ctx_) return std::unexpected(std::string("SHA-256 is not available"));
  const auto& c = **crypto_library::api();
  // Finishing a copy leaves this hash able to take more bytes.
  std::unique_ptr<EVP_MD_CTX, decltype(c.ctx_free)> copy(c.ctx_new(), c.ctx_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!copy || c.ctx_copy(copy.get(), ctx_) != 1 || c.final(copy.get(), digest, &length) != 1 ||
      length != 32)
    return std::unexpected(std::string("SHA-256 could not be computed"));
  return to_hex(std::span<const unsigned char>(digest, length));
}

// Writes two lower-case digits per byte, high half first: 0xaf gives 10 and 15, so "af". The case
// matters because verify compares the text exactly with the manifest's sha256.
std::string to_hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

// Hashes a whole file from disk with a context of its own. verify falls back on it when the
// streamed digest is unusable or does not cover the file.
std::expected<std::string, std::string> hash_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  // OpenSSL's SHA-256 uses the CPU's SHA instructions: several times faster
  // than portable code on multi-gigabyte models.
  const auto& crypto = crypto_library::api();
  if (!crypto) {
    ::close(fd);
    return std::unexpected(std::string("SHA-256 is not available: ") + crypto.error());
  }
  const auto& c = **crypto;
  std::unique_ptr<EVP_MD_CTX, decltype(c.ctx_free)> ctx(c.ctx_new(), c.ctx_free);
  if (!ctx || c.init(ctx.get(), c.sha256(), nullptr) != 1) {
    ::close(fd);
    return std::unexpected(std::string("SHA-256 is not available"));
  }
  std::vector<unsigned char> buffer(kHashRead);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read broken off by a signal has failed at nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(errno_text(err));
    }
    if (n == 0) break;
    c.update(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (c.final(ctx.get(), digest, &length) != 1 || length != 32)
    return std::unexpected(std::string("SHA-256 could not be computed"));
  return to_hex(std::span<const unsigned char>(digest, length));
}

// Counts the bytes still to fetch. A file under its final name counts as done only if its size is
// right; otherwise its ".part" length is deducted, so a 100-byte file with 30 bytes in the part
// adds 70.
std::uint64_t remaining_bytes(const fs::path& data, const catalogue::ModelManifest& manifest) {
  std::uint64_t sum = 0;
  for (const auto& f : manifest.files) {
    auto final_size = storage::file_size(storage::file_path(data, manifest.id, f.filename));
    if (final_size && *final_size == f.bytes) continue;
    auto part = storage::file_size(storage::part_path(data, manifest.id, f.filename));
    // The min keeps the unsigned subtraction from wrapping when the part is longer than the file.
    sum = saturating_add(sum, f.bytes - (part ? std::min(*part, f.bytes) : 0));
  }
  return sum;
}

// Tells whether the rest of the model fits, leaving room for what other downloads still need
// (others_remaining) and for a margin. With 300 bytes remaining, a margin of 100, 1000 free and
// 700 promised to others, 400 are needed but 300 available, so it fails with no_space(400, 300).
std::expected<void, ModelError> check_free_space(const fs::path& data, const catalogue::ModelManifest& manifest,
                                                 std::uint64_t others_remaining, const FreeSpaceFn& free_space,
                                                 const Tuning& tuning) {
  std::uint64_t remaining = remaining_bytes(data, manifest);
  // A model with nothing left to fetch passes even on a full disk.
  if (remaining == 0) return {};
  // The directory must exist before the free space of its file system can be asked for.
  if (auto made = storage::create_model_dir(data, manifest.id); !made)
    return std::unexpected(ModelError::storage(made.error()));
  auto free = free_space(storage::model_dir(data, manifest.id));
  if (!free) {
    // An unreadable figure does not block the download; a disk that does fill up is still caught
    // by write_response.
    logging::warn(kLogTarget, "models: could not read free space, downloading anyway: {}", free.error());
    return {};
  }
  std::uint64_t available = *free > others_remaining ? *free - others_remaining : 0;
  std::uint64_t needed = saturating_add(remaining, tuning.space_margin);
  if (available < needed) return std::unexpected(ModelError::no_space(needed, available));
  return {};
}

// Asks the primary source first and the mirror only if the primary fails or answers with a status
// the caller cannot use. The failure kinds differ in effect: after unreachable the caller tries
// again, after not_served it gives up.
std::expected<transport::TransportResponse, FetchFailure> fetch_with_mirror(transport::Transport& transport,
                                                                           const catalogue::FileManifest& file,
                                                                           std::optional<std::uint64_t> offset) {
  // 416 counts as an answer because the caller acts on it by discarding the ".part" file.
  auto accepted = [](std::uint16_t s) { return s == 200 || s == 206 || s == 416; };
  auto client_error = [](std::uint16_t s) { return s >= 400 && s <= 499; };
  auto primary = transport.get(file.primary_url, offset);
  if (primary && accepted(primary->status)) return std::move(*primary);
  auto mirror = transport.get(file.mirror_url, offset);
  if (mirror && accepted(mirror->status)) return std::move(*mirror);
  if (!primary && !mirror) return std::unexpected(FetchFailure{FetchFailure::Kind::unreachable});
  // With one source silent, the other's unusable status is handed on, and the caller counts it as
  // a failed attempt.
  if (primary && !mirror) return std::move(*primary);
  if (!primary) return std::move(*mirror);
  // Only a 4xx from both sources is final. A 404 with a 503 may still change, so the mirror's
  // response goes back and leads to a retry.
  if (client_error(primary->status) && client_error(mirror->status))
    return std::unexpected(FetchFailure{FetchFailure::Kind::not_served, primary->status, mirror->status});
  return std::move(*mirror);
}

// Writes one response into the ".part" file until it ends, fails, grows too large or is cancelled.
// Except when truncating, offset must be the current length of the file. Bytes already written are
// left in place in every case; the caller decides whether to keep them.
WriteOutcome write_response(const fs::path& part, bool truncate, std::uint64_t offset,
                            const catalogue::FileManifest& file, transport::TransportResponse& response,
                            const runtime::CancelToken& cancel, const std::function<void(std::uint64_t)>& progress,
                            const Tuning& tuning, StreamHash* hash) {
  if (hash) {
    if (truncate) {
      hash->reset();
    } else if (hash->bytes() != offset || !hash->usable()) {
      // Without the digest of the bytes already there, the finished file is read again instead.
      if (auto taken = hash->take_prefix(part, offset); !taken)
        logging::warn(kLogTarget, "models: could not hash the part already downloaded: {}", taken.error());
    }
  }
  // O_APPEND puts new bytes at the end of the file, which is where offset points.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  int fd = ::open(part.c_str(), flags, 0600);
  if (fd < 0) {
    int err = errno;
    if (no_space(err)) return {WriteOutcome::Kind::storage_full, false, errno_text(err)};
    return {WriteOutcome::Kind::interrupted, false, {}};
  }
  // Counts the position in the file, not the bytes of this response: resuming at 600 and receiving
  // 400 gives 1000, which is compared with the full size.
  std::uint64_t received = truncate ? 0 : offset;
  WriteOutcome outcome;
  for (;;) {
    if (cancel.cancelled()) {
      outcome = {WriteOutcome::Kind::cancelled, false, {}};
      break;
    }
    // The wait is cut into slices so that a cancellation is seen even while the source is silent.
    auto deadline = Clock::now() + tuning.chunk_wait;
    transport::NextChunk chunk;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Asks for the time left, but at most one slice: a chunk_wait of 500 ms becomes waits of
      // about 200, 200 and 100 ms. The lower bound keeps a deadline just passed from giving a
      // negative wait.
      chunk = response.reader->next_chunk(std::clamp(left, std::chrono::milliseconds(0), kCancelSlice));
      if (chunk.kind != transport::NextChunk::Kind::timed_out || Clock::now() >= deadline || cancel.cancelled())
        break;
    }
    // Checked again because the wait may have ended through a cancellation; a chunk that came in
    // with it is dropped unwritten.
    if (cancel.cancelled()) {
      outcome = {WriteOutcome::Kind::cancelled, false, {}};
      break;
    }
    if (chunk.kind == transport::NextChunk::Kind::end) {
      outcome = {WriteOutcome::Kind::finished, received == file.bytes, {}};
      break;
    }
    // Covers a source that stayed silent for the whole chunk_wait as well as a broken transfer.
    // The bytes so far remain for a resume.
    if (chunk.kind != transport::NextChunk::Kind::data) {
      outcome = {WriteOutcome::Kind::interrupted, false, {}};
      break;
    }
    // A source sending more than the file holds is not serving this file;
    // stop before the excess reaches the disk.
    if (chunk.bytes.size() > file.bytes - std::min(received, file.bytes)) {
      outcome = {WriteOutcome::Kind::oversized, false, {}};
      break;
    }
    const char* at = chunk.bytes.data();
    std::size_t left = chunk.bytes.size();
    int write_error = 0;
    // write may take only part of the chunk, so the loop goes on with the rest.
    while (left > 0) {
      ssize_t n = ::write(fd, at, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_error = errno;
        break;
      }
      // Hashed only after the write and only for the n bytes it took. If the disk fails in
      // mid-chunk, the hash still agrees with the file's length, and the next attempt can carry on
      // from it.
      if (hash) hash->add(at, static_cast<std::size_t>(n));
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    if (write_error) {
      outcome = no_space(write_error) ? WriteOutcome{WriteOutcome::Kind::storage_full, false, errno_text(write_error)}
                                      : WriteOutcome{WriteOutcome::Kind::interrupted, false, {}};
      break;
    }
    received += chunk.bytes.size();
    progress(received);
  }
  ::close(fd);
  // Lets go of the reader now, because the caller holds the response while it verifies the file.
  response.reader.reset();
  return outcome;
}

// Brings one file to its final name, trying again until it succeeds, is cancelled, or meets an
// error that another attempt would not cure. done is the total size of the files before this one,
// so progress is reported for the whole model.
std::expected<void, ModelError> download_one_file(transport::Transport& transport, const fs::path& data,
                                                  const catalogue::ModelManifest& manifest,
                                                  const catalogue::FileManifest& file, std::uint64_t done,
                                                  const runtime::CancelToken& cancel, const ProgressFn& progress,
                                                  const Tuning& tuning) {
  if (cancel.cancelled()) return std::unexpected(ModelError::cancelled());
  auto final_size = storage::file_size(storage::file_path(data, manifest.id, file.filename));
  // A file under its final name has passed verify, so its size is enough here and it is not hashed
  // again.
  if (final_size && *final_size == file.bytes) {
    progress(done + file.bytes, false);
    return {};
  }
  // One recorded mismatch still allows another download; from the second on the file is refused
  // before anything is fetched.
  if (storage::corrupt_attempts(data, manifest.id, file.filename) > 1) return std::unexpected(ModelError::corrupt());
  if (auto made = storage::create_model_dir(data, manifest.id); !made)
    return std::unexpected(ModelError::storage(made.error()));

  const fs::path part = storage::part_path(data, manifest.id, file.filename);
  // Kept over the attempts: a resumed transfer goes on hashing where the last one stopped.
  StreamHash hash;
  auto next_try = Clock::now();
  // failures sets the length of the wait and attempts limits the tries; both return to zero when
  // the file grows. oversized is never reset, so progress in between does not excuse a source that
  // sends too much.
  unsigned failures = 0, attempts = 0, oversized = 0;
  auto failed_attempt = [&] {
    ++failures;
    // The longest wait doubles with each failure, and the shift stops at 20. With a backoff_base
    // of 500 ms the third failure gives 500 << 2 = 2000 ms.
    auto base_ms = static_cast<std::uint64_t>(tuning.backoff_base.count()) << std::min(failures - 1, 20u);
    // Scales that limit by a random fraction from 0 to 1, so clients do not all return at once:
    // 2000 ms with 0x7fffffff gives 999 ms. The product fits in 64 bits for a backoff_base of up
    // to 4096 ms.
    auto wait_ms = base_ms * random_u32() / 4'294'967'295ull;
    next_try = Clock::now() + std::chrono::milliseconds(wait_ms);
  };
  auto report = [&](std::uint64_t file_bytes) { progress(done + file_bytes, false); };

  for (;;) {
    if (cancel.cancelled()) return std::unexpected(ModelError::cancelled());
    std::this_thread::sleep_until(next_try);
    // With max_attempts at 5, five tries in a row may fail to add bytes; the sixth pass ends here
    // as offline.
    if (++attempts > tuning.max_attempts) return std::unexpected(ModelError::offline());

    // The size is read from disk on each pass, since the previous attempt may have extended,
    // replaced or removed the file.
    std::uint64_t have = storage::file_size(part).value_or(0);
    // Nothing is left to fetch, for example after a run that stopped just before verifying.
    if (have == file.bytes) return verify(data, manifest, file, &hash);
    std::optional<std::uint64_t> offset;
    // A part longer than the file cannot be its beginning, so it is removed and the request goes
    // out without an offset.
    if (have > file.bytes) {
      std::error_code ignored;
      fs::remove(part, ignored);
    } else if (have > 0) {
      offset = have;
    }
    const std::uint64_t requested = offset.value_or(0);

    auto fetched = fetch_with_mirror(transport, file, offset);
    if (!fetched) {
      if (fetched.error().kind == FetchFailure::Kind::not_served)
        return std::unexpected(ModelError::unknown(fmt::format("neither source would serve this file (primary {}, mirror {})",
                                                               fetched.error().primary_status,
                                                               fetched.error().mirror_status)));
      failed_attempt();
      continue;
    }
    auto& response = *fetched;
    bool truncate = true;
    // The source has nothing to send from this offset, so the part is of no use for a resume; the
    // next attempt starts from zero.
    if (response.status == 416) {
      std::error_code ignored;
      fs::remove(part, ignored);
      failed_attempt();
      continue;
    }
    // Bytes are appended only if a 206 states that it starts exactly at the offset. A 200 carries
    // the file from its first byte, so it replaces the part.
    if (offset) {
      if (response.status == 206)
        truncate = !(response.content_range && response.content_range->start == *offset);
      else if (response.status != 200) {
        failed_attempt();
        continue;
      }
    } else if (response.status != 200 && response.status != 206) {
      failed_attempt();
      continue;
    }

    auto outcome = write_response(part, truncate, requested, file, response, cancel, report, tuning, &hash);
    switch (outcome.kind) {
      case WriteOutcome::Kind::finished:
        // A response that ended early is not an error in itself; it goes on to the growth check
        // below.
        if (outcome.exact_size) return verify(data, manifest, file, &hash);
        break;
      case WriteOutcome::Kind::cancelled:
        return std::unexpected(ModelError::cancelled());
      case WriteOutcome::Kind::storage_full:
        return std::unexpected(ModelError::storage(outcome.error));
      case WriteOutcome::Kind::oversized: {
        std::error_code ignored;
        // The earlier bytes go too, and the next attempt truncates, which also resets the hash.
        fs::remove(part, ignored);
        if (++oversized >= tuning.max_oversized) {
          logging::warn(kLogTarget, "models: {}/{}: the sources keep sending more than {} bytes", manifest.id,
                        file.filename, file.bytes);
          return std::unexpected(ModelError::corrupt());
        }
        failed_attempt();
        continue;
      }
      case WriteOutcome::Kind::interrupted:
        break;
    }
    // A ".part" file that grew is progress: the count of attempts starts again.
    if (storage::file_size(part).value_or(0) > requested) {
      failures = 0;
      attempts = 0;
      next_try = Clock::now();
    } else {
      failed_attempt();
    }
  }
}

// Fetches the files in manifest order and stops at the first error; files already finished stay
// and are skipped next time.
std::expected<void, ModelError> download_model(transport::Transport& transport, const fs::path& data,
                                               const catalogue::ModelManifest& manifest,
                                               const runtime::CancelToken& cancel, const ProgressFn& progress,
                                               const Tuning& tuning) {
  if (cancel.cancelled()) return std::unexpected(ModelError::cancelled());
  if (auto made = storage::create_model_dir(data, manifest.id); !made)
    return std::unexpected(ModelError::storage(made.error()));
  std::uint64_t done = 0;
  for (const auto& file : manifest.files) {
    if (auto fetched = download_one_file(transport, data, manifest, file, done, cancel, progress, tuning); !fetched)
      return fetched;
    // Moves the base for progress: after a file of 100 bytes, 20 bytes of the next are reported as
    // 120.
    done += file.bytes;
  }
  // Written last, once each file has its final name, so an interrupted download does not get this
  // far.
  if (auto written = storage::write_manifest(data, manifest); !written)
    return std::unexpected(ModelError::storage(written.error()));
  // The only report with true, sent after the manifest has been written.
  progress(manifest.total_bytes, true);
  return {};
}

}  // namespace models::download
