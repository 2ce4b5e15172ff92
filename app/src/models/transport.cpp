/*
 * Turns the platform's HTTP client into the transport that downloads use. A request opens a body
 * stream, its status and headers are copied into the response, and the stream itself goes into a
 * reader that the caller then pulls from. Errors travel as text, either from opening the request
 * or later through a failed chunk.
 */
#include "models/transport.h"

#include <charconv>

namespace models::transport {
namespace {

// One leading plus is dropped; after that only digits pass, so "++1" and "-1" give none. A value
// of 2^64 or more makes from_chars report an error and also gives none.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
  // Control and non-ASCII characters rule out the whole value. Where char is signed, bytes above
  // 0x7f are negative and fall under the first comparison.
  for (char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto range = value.substr(0, slash);
  // For "bytes 100-199/1000" the range is "100-199" and splits into 100 and 199. "*" has no dash,
  // and "-5" leaves an empty start, which decimal refuses.
  auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto start = decimal(range.substr(0, dash));
  auto end = decimal(range.substr(dash + 1));
  auto total = decimal(value.substr(slash + 1));
  if (!start || !end || !total) return std::nullopt;
  return ContentRange{*start, *end, *total};
}

NextChunk ReaderChunks::next_chunk(std::chrono::milliseconds wait) {
  ChunkMsg got = body_->next(wait);
  switch (got.kind) {
    case ChunkMsg::Kind::data: return NextChunk{NextChunk::Kind::data, std::move(got.bytes), {}};
    case ChunkMsg::Kind::end: return NextChunk{NextChunk::Kind::end, {}, {}};
    case ChunkMsg::Kind::timed_out: return NextChunk{NextChunk::Kind::timed_out, {}, {}};
    case ChunkMsg::Kind::failed: break;
  }
  return NextChunk{NextChunk::Kind::failed, {}, std::move(got.error)};
}

platform::http::ClientConfig HttpTransport::default_config() {
  platform::http::ClientConfig config;
  config.max_redirects = 10;
  config.timeouts.connect = std::chrono::seconds(30);
  config.timeouts.response = std::chrono::seconds(30);
  config.timeouts.idle = std::chrono::seconds(30);
  return config;
}

std::expected<std::shared_ptr<HttpTransport>, std::string> HttpTransport::create(platform::http::ClientConfig config) {
  auto client = platform::http::Client::create(std::move(config));
  if (!client) return std::unexpected(client.error());
  return std::make_shared<HttpTransport>(std::move(*client));
}

std::expected<TransportResponse, std::string> HttpTransport::get(const std::string& url,
                                                                 std::optional<std::uint64_t> offset) {
  platform::http::Request request;
  request.url = url;
  request.range_from = offset;
  auto opened = client_->open(request, nullptr, ReaderChunks::kQueuedChunks);
  if (!opened) return std::unexpected(opened.error().message);
  TransportResponse response;
  auto& body = *opened;
  response.status = static_cast<std::uint16_t>(body->status());
  response.content_length = body->content_length();
  if (auto range = body->header("content-range")) response.content_range = parse_content_range(*range);
  // Comes last, because `body` refers to the opened stream and is empty after this move.
  response.reader = std::make_unique<ReaderChunks>(std::move(body));
  return response;
}

}  // namespace models::transport
