/*
 * Tests content range parsing on literal values, then drives the real HTTP client against a
 * scripted loopback server. One server and one client serve the whole second test, so the order of
 * its requests matters: the recorded Range headers are compared as a list at the end.
 */
#include "models/transport.h"

#include <gtest/gtest.h>

#include "models/test_server.h"
#include "models/test_support.h"

namespace models::transport {
namespace {

using namespace std::chrono_literals;
using testing::Behaviour;

TEST(Transport, ParsesOnlyCompleteByteContentRanges) {
  struct Case {
    const char* value;
    std::optional<ContentRange> expected;
  };
  // The doubled space fails because " 0" is not all digits, and 18446744073709551616 is 2^64, one
  // past the largest total.
  const std::vector<Case> cases = {
      {"bytes 100-199/1000", ContentRange{100, 199, 1000}},
      {"bytes +100-+199/1000", ContentRange{100, 199, 1000}},
      {"Bytes 100-199/1000", std::nullopt},
      {"bytes 100-/1000", std::nullopt},
      {"bytes -5/1000", std::nullopt},
      {"bytes */5000", std::nullopt},
      {"bytes 0-99/*", std::nullopt},
      {"bytes  0-99/100", std::nullopt},
      {"bytes 0-99/18446744073709551616", std::nullopt},
      {"bytes 0-99/100\x01", std::nullopt},
      {"bytes 0-99", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_range(c.value), c.expected) << c.value;
}

TEST(Transport, GetsFromAnOffsetAndStreamsTheBody) {
  testing::ScriptedServer server;
  const std::string content = testing::pattern(200'000);
  server.route("/f", content);
  server.route("/stall", content, {{Behaviour::stall, 1000}});
  auto http = HttpTransport::create();
  ASSERT_TRUE(http);

  // An offset beyond the 200,000 bytes yields a 416 response, not an error.
  auto ranged = (*http)->get(server.url("/f"), 1048576);
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 416);
  auto from = (*http)->get(server.url("/f"), 150'000);
  ASSERT_TRUE(from);
  EXPECT_EQ(from->status, 206);
  // The end is inclusive, so 150,000 to 199,999 makes the 50,000 bytes expected below.
  EXPECT_EQ(from->content_range, (ContentRange{150'000, 199'999, 200'000}));
  EXPECT_EQ(from->content_length, 50'000u);

  auto whole = (*http)->get(server.url("/f"), std::nullopt);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_FALSE(whole->content_range);
  std::string got;
  for (;;) {
    auto chunk = whole->reader->next_chunk(5s);
    if (chunk.kind != NextChunk::Kind::data) {
      EXPECT_EQ(chunk.kind, NextChunk::Kind::end);
      break;
    }
    EXPECT_LE(chunk.bytes.size(), 65'536u);
    got += chunk.bytes;
  }
  EXPECT_EQ(got, content);
  // Reading on after the end gives a failure, not a second end, so callers must stop at the first
  // one.
  EXPECT_EQ(whole->reader->next_chunk(10ms).error, "the reader thread vanished");

  auto missing = (*http)->get(server.url("/nothing"), std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  auto stalled = (*http)->get(server.url("/stall"), std::nullopt);
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->reader->next_chunk(5s).bytes.size(), 1000u);
  // The server goes quiet for 2 s after 1000 bytes, so both short waits run out, and the second
  // shows that a time-out does not end the reader.
  EXPECT_EQ(stalled->reader->next_chunk(100ms).kind, NextChunk::Kind::timed_out);
  EXPECT_EQ(stalled->reader->next_chunk(100ms).kind, NextChunk::Kind::timed_out);

  std::vector<std::string> ranges;
  for (const auto& s : server.seen()) ranges.push_back(s.range);
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=1048576-", "bytes=150000-", "", "", ""}));
  // Nothing is expected to listen on port 1; without a response, get returns an error.
  EXPECT_FALSE((*http)->get("http://127.0.0.1:1/x", std::nullopt));
  server.release();
}

}  // namespace
}  // namespace models::transport
