#pragma once
// The seam between model downloads and HTTP: one GET from a byte offset, whose
// body is pulled chunk by chunk with a time-out while a thread of its own reads it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace models::transport {

struct ContentRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t total = 0;
  bool operator==(const ContentRange&) const = default;
};

// "bytes <start>-<end>/<total>"; none for any other form (including "*").
std::optional<ContentRange> parse_content_range(std::string_view value);

struct NextChunk {
  enum class Kind { data, end, timed_out, failed };
  Kind kind = Kind::failed;
  std::string bytes;  // data: never empty
  std::string error;  // failed: why
};

class ChunkReader {
 public:
  virtual ~ChunkReader() = default;
  // Waits at most `wait`; the reader stays usable after timed_out.
  virtual NextChunk next_chunk(std::chrono::milliseconds wait) = 0;
};

struct TransportResponse {
  std::optional<std::uint64_t> content_length;
  std::optional<ContentRange> content_range;
  std::unique_ptr<ChunkReader> reader;
  std::uint16_t status = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Any status is a response; fails only when no response arrives.
  virtual std::expected<TransportResponse, std::string> get(const std::string& url,
                                                            std::optional<std::uint64_t> offset) = 0;
};

// What the body's reader thread hands over: a piece of data, the end, or an error.
using ChunkMsg = platform::http::BodyStream::Chunk;

// The body of one response. Dropping it stops the reader thread at its next
// hand-over; at most `kQueuedChunks` unread pieces wait in memory.
class ReaderChunks : public ChunkReader {
 public:
  static constexpr std::size_t kQueuedChunks = 16;
  explicit ReaderChunks(std::unique_ptr<platform::http::BodyStream> body) : body_(std::move(body)) {}
  NextChunk next_chunk(std::chrono::milliseconds wait) override;

 private:
  std::unique_ptr<platform::http::BodyStream> body_;
};

class HttpTransport : public Transport {
 public:
  // Redirects up to 10 in a row; 30 s for the response and for each wait on the body.
  static platform::http::ClientConfig default_config();
  static std::expected<std::shared_ptr<HttpTransport>, std::string> create(
      platform::http::ClientConfig config = default_config());

  std::expected<TransportResponse, std::string> get(const std::string& url,
                                                    std::optional<std::uint64_t> offset) override;

  explicit HttpTransport(std::shared_ptr<platform::http::Client> client) : client_(std::move(client)) {}

 private:
  std::shared_ptr<platform::http::Client> client_;
};

}  // namespace models::transport
