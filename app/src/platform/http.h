#pragma once
// The program's HTTP client, on libcurl: whole requests, streamed bodies read
// by a thread of their own, byte ranges, redirects, multipart forms, time-outs
// and cancellation. TLS peers are always verified; only tests may name another
// CA file or send a service's base URL elsewhere.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime.h"

namespace platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Timeouts {
  std::chrono::milliseconds connect{30'000};   // TCP and TLS set-up
  std::chrono::milliseconds response{30'000};  // from the start until the final response's headers
  std::chrono::milliseconds idle{30'000};      // longest wait for further body bytes
  std::chrono::milliseconds total{0};          // the whole exchange; 0: unbounded
};

struct ClientConfig {
  Timeouts timeouts;
  long max_redirects = 10;
  // For tests only: trust this CA bundle instead of the system's (verification stays on).
  std::filesystem::path test_ca_file;
  // For tests only: a URL starting with `first` is sent to `second` + the rest.
  std::vector<std::pair<std::string, std::string>> test_base_urls;
};

// One part of a multipart/form-data body: in-memory data, or a file's content
// when `file` is set.
struct FormPart {
  std::string name;
  std::string data;
  std::filesystem::path file;
  std::string filename;      // empty: none sent
  std::string content_type;  // empty: libcurl's default
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;                      // "Name: value" pairs sent as given
  std::optional<std::uint64_t> range_from;  // "Range: bytes=N-"
  std::string body;                     // sent when the method carries one
  std::vector<FormPart> form;           // multipart/form-data when not empty
  // send(): a body longer than this ends the exchange with `too_large`; 0: unbounded.
  std::size_t max_body_bytes = 0;
};

struct Error {
  enum class Kind { connect, timeout, tls, cancelled, too_large, other };
  Kind kind = Kind::other;
  std::string message;
  // The final response's headers had arrived: the failure struck while its body was read.
  bool during_body = false;
};

struct Response {
  long status = 0;
  Headers headers;  // of the final response, in arrival order, names as sent
  std::string body;
  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// A response whose body is still arriving. The body is read by a thread of its
// own into a bounded queue; destroying the stream stops that thread at its next
// hand-over and releases the connection.
class BodyStream {
 public:
  struct Chunk {
    enum class Kind { data, end, timed_out, failed };
    Kind kind = Kind::failed;
    std::string bytes;  // data: never empty
    std::string error;  // failed: why
  };

  struct Shared;
  explicit BodyStream(std::shared_ptr<Shared> shared);
  ~BodyStream();
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  long status() const;
  const Headers& headers() const;
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::uint64_t> content_length() const;

  // Waits at most `wait` for the next piece of the body.
  Chunk next(std::chrono::milliseconds wait);

 private:
  std::shared_ptr<Shared> shared_;
};

class Client {
 public:
  // Fails with libcurl's text when the library cannot be set up.
  static std::expected<std::shared_ptr<Client>, std::string> create(ClientConfig config = {});

  const ClientConfig& config() const { return config_; }

  // Performs the whole request on the calling thread.
  std::expected<Response, Error> send(const Request& request,
                                      const runtime::CancelToken* cancel = nullptr) const;

  // Starts the request and returns once the final response's headers are in;
  // the body is then pulled from the stream. `queue_chunks` bounds how many
  // unread pieces of at most 64 KiB may wait in memory.
  std::expected<std::unique_ptr<BodyStream>, Error> open(const Request& request,
                                                         const runtime::CancelToken* cancel = nullptr,
                                                         std::size_t queue_chunks = 16) const;

  // The URL a request for `url` is sent to (after the tests' base URLs).
  std::string resolve(std::string_view url) const;

  explicit Client(ClientConfig config) : config_(std::move(config)) {}

 private:
  ClientConfig config_;
};

// Parses "Content-Length"; none when missing or not a plain decimal number.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace platform::http
