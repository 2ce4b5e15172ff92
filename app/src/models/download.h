#pragma once
// Fetching one catalogue model: space check, then file by file, resuming
// partial files, primary source then mirror, retries with back-off, SHA-256
// verification, and the on-disk manifest last.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "models/catalogue.h"
#include "models/error.h"
#include "models/transport.h"
#include "platform/runtime.h"

struct evp_md_ctx_st;  // OpenSSL's digest context, kept out of this header

namespace models::download {

namespace fs = std::filesystem;
using error::ModelError;

// Bytes of the model on disk so far (over all its files), and whether this is the final report.
using ProgressFn = std::function<void(std::uint64_t received, bool final)>;
using FreeSpaceFn = std::function<std::expected<std::uint64_t, std::string>(const fs::path&)>;

// The procedure's fixed numbers; tests shorten the waits.
struct Tuning {
  std::chrono::milliseconds chunk_wait{20'000};   // a body silent this long is abandoned
  std::chrono::milliseconds backoff_base{50};     // doubled after each failure in a row
  unsigned max_attempts = 5;                      // attempts in a row without progress
  unsigned max_oversized = 3;                     // responses longer than the file, per file
  std::uint64_t space_margin = 209'715'200;       // 200 MiB kept free beyond the download
};

struct FetchFailure {
  enum class Kind { unreachable, not_served };
  Kind kind = Kind::unreachable;
  std::uint16_t primary_status = 0;  // not_served
  std::uint16_t mirror_status = 0;
};

struct WriteOutcome {
  enum class Kind { finished, cancelled, interrupted, storage_full, oversized };
  Kind kind = Kind::interrupted;
  bool exact_size = false;  // finished: the file has exactly the catalogue size
  std::string error;        // storage_full: the system's text
};

std::expected<void, ModelError> download_model(transport::Transport& transport, const fs::path& data,
                                               const catalogue::ModelManifest& manifest,
                                               const runtime::CancelToken& cancel, const ProgressFn& progress,
                                               const Tuning& tuning = {});

// One file of the model; `done` is the size of the files finished before it.
std::expected<void, ModelError> download_one_file(transport::Transport& transport, const fs::path& data,
                                                  const catalogue::ModelManifest& manifest,
                                                  const catalogue::FileManifest& file, std::uint64_t done,
                                                  const runtime::CancelToken& cancel, const ProgressFn& progress,
                                                  const Tuning& tuning = {});

// The primary source's answer when it is usable (200, 206, 416), else the mirror's.
std::expected<transport::TransportResponse, FetchFailure> fetch_with_mirror(transport::Transport& transport,
                                                                           const catalogue::FileManifest& file,
                                                                           std::optional<std::uint64_t> offset);

// SHA-256 of a file's bytes taken as they are written, so that a finished
// download is checked without reading the file again.
class StreamHash {
 public:
  StreamHash();
  ~StreamHash();
  StreamHash(const StreamHash&) = delete;
  StreamHash& operator=(const StreamHash&) = delete;

  // Starts again from an empty file.
  void reset();
  // Takes the first `length` bytes of the file at `path` (a part left by an
  // earlier attempt this hash did not see written).
  std::expected<void, std::string> take_prefix(const fs::path& path, std::uint64_t length);
  void add(const char* bytes, std::size_t length);
  // Bytes taken so far; nothing can be trusted after a failure to hash.
  std::uint64_t bytes() const { return bytes_; }
  bool usable() const { return ctx_ != nullptr; }
  // The digest of the bytes taken so far, as 64 lower-case hexadecimal digits.
  std::expected<std::string, std::string> hex() const;

 private:
  ::evp_md_ctx_st* ctx_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// Streams the body into the ".part" file; `progress` gets the file's bytes so
// far. With `hash`, the file's bytes are hashed as they are written (a part
// resumed from bytes the hash did not see is read once first).
WriteOutcome write_response(const fs::path& part, bool truncate, std::uint64_t offset,
                            const catalogue::FileManifest& file, transport::TransportResponse& response,
                            const runtime::CancelToken& cancel, const std::function<void(std::uint64_t)>& progress,
                            const Tuning& tuning = {}, StreamHash* hash = nullptr);

// SHA-256 of the file's content as 64 lower-case hexadecimal digits.
std::expected<std::string, std::string> hash_file(const fs::path& path);

std::string to_hex(std::span<const unsigned char> bytes);

// Bytes of the model still to fetch.
std::uint64_t remaining_bytes(const fs::path& data, const catalogue::ModelManifest& manifest);

// Fails with noSpace when the disk lacks room for this model, the other
// downloads' remaining bytes and the margin.
std::expected<void, ModelError> check_free_space(const fs::path& data, const catalogue::ModelManifest& manifest,
                                                 std::uint64_t others_remaining, const FreeSpaceFn& free_space,
                                                 const Tuning& tuning = {});

}  // namespace models::download
