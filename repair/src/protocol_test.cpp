/*
 * Pins the wire format between the two programs by running the encoders and decoders on literal
 * JSON lines. Most tests walk a table of cases: encoder tables compare exact bytes and then feed
 * the same text to the matching decoder, while decoder tables list accepted and refused forms. The
 * tests share no state and can run in any order. Because both ends of the pipe depend on these
 * literals, a changed key name, key order or number format shows up here as a mismatch. The last
 * tests cover the UTF-8 check and the failure names the codec relies on.
 */
#include "protocol.h"

#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace protocol;

// Builds the value that std::unexpected wraps in the tables below, which keeps each error row on
// one line; the detail is taken by value so it can be moved in.
Failure failure(FailureKind kind, std::string detail) { return Failure{kind, std::move(detail)}; }

TEST(ProtocolEncode, ResponsesAndHeartbeatsAreExactLines) {
  // The size is 2^33, so a reader or writer that narrowed it to 32 bits would yield 0. The quotes
  // in the description force escaping.
  GpuDevice gpu{3, "Vulkan0", "Radeon \"Pro\" W7600", 8589934592ull, false};
  // Index 1 is listed after index 3 in the second case, so the encoder has to keep the order of
  // the vector and not sort by index.
  GpuDevice igpu{1, "Vulkan1", "Intel Arc", 4096, true};
  struct Case {
    Response response;
    // Held without the line feed, so that the same text serves as the expected output, once "\n"
    // is added, and as the decoder's input.
    std::string line;
  } cases[] = {
      {{1, answer::Devices{true, {}}}, R"({"id":1,"result":{"Ok":{"devices":{"gpuRuntime":true,"devices":[]}}}})"},
      {{2, answer::Devices{true, {gpu, igpu}}},
       R"({"id":2,"result":{"Ok":{"devices":{"gpuRuntime":true,"devices":[)"
       R"({"index":3,"name":"Vulkan0","description":"Radeon \"Pro\" W7600","memoryTotal":8589934592,"integrated":false},)"
       R"({"index":1,"name":"Vulkan1","description":"Intel Arc","memoryTotal":4096,"integrated":true}]}}}})"},
      {{3, answer::Loaded{"llvmpipe", 2.0f}}, R"({"id":3,"result":{"Ok":{"loaded":{"device":"llvmpipe","seconds":2.0}}}})"},
      {{4, answer::Completed{"Grüße\n\"ok\"\t✓", 12, 0.1f, 0.25f}},
       R"({"id":4,"result":{"Ok":{"completed":{"text":"Grüße\n\"ok\"\t✓","tokens":12,"seconds":0.1,"promptSeconds":0.25}}}})"},
      {{18446744073709551615ull, std::unexpected(failure(FailureKind::Unavailable, "no GPU found"))},
       R"({"id":18446744073709551615,"result":{"Err":{"kind":"unavailable","detail":"no GPU found"}}})"},
      {{6, std::unexpected(failure(FailureKind::ModelLoadFailed, "x"))},
       R"({"id":6,"result":{"Err":{"kind":"modelLoadFailed","detail":"x"}}})"},
      {{7, std::unexpected(failure(FailureKind::BadResponse, "x"))},
       R"({"id":7,"result":{"Err":{"kind":"badResponse","detail":"x"}}})"},
      {{8, std::unexpected(failure(FailureKind::Truncated, "x"))},
       R"({"id":8,"result":{"Err":{"kind":"truncated","detail":"x"}}})"},
      {{9, std::unexpected(failure(FailureKind::TooLong, "x"))},
       R"({"id":9,"result":{"Err":{"kind":"tooLong","detail":"x"}}})"},
      {{0, std::unexpected(failure(FailureKind::Protocol, "not a request: \u0001"))},
       R"({"id":0,"result":{"Err":{"kind":"protocol","detail":"not a request: \u0001"}}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.response), c.line + "\n");
    // What the helper writes, the desktop program reads back unchanged.
    auto back = decode_response(c.line);
    // Has to be an ASSERT: the next line dereferences back, which is undefined when it holds an
    // error. The streamed back.error() is evaluated only when the check fails.
    ASSERT_TRUE(back.has_value()) << c.line << ": " << back.error();
    // Exact equality is right even for the float fields: 0.1f is written as 0.1, and that text
    // reads back as the same float.
    EXPECT_EQ(*back, c.response) << c.line;
  }
  EXPECT_EQ(encode(Heartbeat{42, 3}), "{\"id\":42,\"heartbeat\":3}\n");
}

// JSON has no spelling for NaN or infinity, so both must come out as "0.0" to keep the line
// parseable. Whole values keep their ".0", and 0.1f must not show the extra digits it would have
// as a double.
TEST(ProtocolEncode, SecondsUseTheShortestSinglePrecisionForm) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {{2.0f, "2.0"}, {0.0f, "0.0"}, {0.1f, "0.1"}, {1.25f, "1.25"}, {17.929197f, "17.929197"},
               {0.42303568f, "0.42303568"}, {std::numeric_limits<float>::quiet_NaN(), "0.0"},
               {std::numeric_limits<float>::infinity(), "0.0"}};
  for (const auto& c : cases) EXPECT_EQ(format_seconds(c.value), c.text) << c.value;
  // Tiny and huge values still read back as the same float.
  for (float value : {1.5e-7f, 3.4028235e38f, 123456.79f, 1e-45f}) {
    auto text = format_seconds(value);
    // 3.4028235e38 is the largest finite float and 1e-45 rounds to the smallest subnormal, so the
    // round trip is checked at both ends of the range.
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
    // A point or an exponent must be present, so the text can't be mistaken for an integer.
    EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
}

TEST(ProtocolEncode, RequestsCarryTheirOperationBesideTheId) {
  struct Case {
    Request request;
    std::string line;
  } cases[] = {
      {{1, op::Devices{}}, R"({"id":1,"op":"devices"})"},
      {{2, op::Load{"/models/ä.gguf"}}, R"({"id":2,"op":"load","model":"/models/ä.gguf"})"},
      {{3, op::Complete{"/m.gguf", "Fix \"this\".", "line\none"}},
       R"({"id":3,"op":"complete","model":"/m.gguf","system":"Fix \"this\".","user":"line\none"})"},
  };
  for (const auto& c : cases) {
    // Unlike the overloads for responses and heartbeats, this one returns an expected, so success
    // is checked before the line is read.
    auto line = encode(c.request);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, c.line + "\n");
    auto back = decode_request(c.line);
    ASSERT_TRUE(back.has_value()) << back.error().failure.detail;
    EXPECT_EQ(*back, c.request);
  }
}

TEST(ProtocolEncode, TextThatIsNotUtf8IsRefusedNotMangled) {
  // 0xE9 opens a three-byte UTF-8 sequence, but a '.' follows where a continuation byte is
  // required, so the path is malformed. The '.' also ends the hex escape, as it is no hex digit.
  const std::string latin1_path = "/models/caf\xe9.gguf";
  // Both operations that carry a model path must report a bad one in the same way, as a model load
  // failure and not as a protocol error.
  for (const Request& request : {Request{1, op::Load{latin1_path}}, Request{2, op::Complete{latin1_path, "s", "u"}}}) {
    auto line = encode(request);
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error().kind, FailureKind::ModelLoadFailed);
    EXPECT_EQ(line.error().detail, "the repair model path is not valid UTF-8");
  }
  // Here the path is valid and the user text is not, since 0xFF occurs nowhere in UTF-8. The kind
  // therefore changes to Protocol: the failure depends on which field is malformed.
  auto text = encode(Request{3, op::Complete{"/m.gguf", "s", "\xff"}});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind, FailureKind::Protocol);
}

// Unknown keys are skipped whatever they nest, blanks around the object are allowed, and keys may
// come in any order. The escaped pair d83d, de00 must join into one character: 0x10000 + (0x3d <<
// 10) + 0x200 = 0x1F600.
TEST(ProtocolDecodeRequest, AcceptedForms) {
  struct Case {
    const char* line;
    Request request;
  } cases[] = {
      {R"({"id":5,"op":"devices","nobodyKnows":{"a":[1,{"b":null}]}})", {5, op::Devices{}}},
      {" \t{\"id\":6,\"op\":\"load\",\"model\":\"/m.gguf\"}  ", {6, op::Load{"/m.gguf"}}},
      {R"({"op":"complete","user":"u","system":"s","model":"m","id":7})", {7, op::Complete{"m", "s", "u"}}},
      {R"({"id":18446744073709551615,"op":"devices"})", {18446744073709551615ull, op::Devices{}}},
      {R"({"id":8,"op":"load","model":"\u00e9\ud83d\ude00"})", {8, op::Load{"é😀"}}},
  };
  for (const auto& c : cases) {
    auto request = decode_request(c.line);
    ASSERT_TRUE(request.has_value()) << c.line << ": " << request.error().failure.detail;
    EXPECT_EQ(*request, c.request) << c.line;
  }
}

// The id survives when the line is well-formed JSON, its top level is an object and the id is an
// unsigned 64-bit integer; the fault may then lie in another field. A syntax error yields 0 even
// if an id was already readable, as in the row with trailing text. For a repeated id the last one
// counts, so 4 then 5 reports 5. Numbers such as 5.0 and 1e2 are refused although their value is
// whole.
TEST(ProtocolDecodeRequest, RefusedFormsKeepTheIdWhenTheyCan) {
  struct Case {
    std::string line;
    // 0 stands for "no usable id", so a caller can't tell it from a request that really was
    // numbered 0.
    std::uint64_t id;
    const char* detail_part;  // also in the detail
  } cases[] = {
      {R"({"id":"7","op":"devices"})", 0, "expected u64"},
      {R"({"id":9})", 9, "missing field `op`"},
      {R"({"id":9,"op":"load"})", 9, "missing field `model`"},
      {R"({"id":9,"op":"complete","model":"m","system":"s"})", 9, "missing field `user`"},
      {R"({"id":9,"op":"summon"})", 9, "unknown variant `summon`"},
      {R"({"id":9,"op":7})", 9, "expected a string"},
      {R"({"id":9,"op":"load","model":null})", 9, "invalid type: null"},
      {R"({"id":-1,"op":"devices"})", 0, "expected u64"},
      {R"({"id":5.5,"op":"devices"})", 0, "expected u64"},
      {R"({"id":5.0,"op":"devices"})", 0, "expected u64"},
      {R"({"id":1e2,"op":"devices"})", 0, "expected u64"},
      {R"({"id":18446744073709551616,"op":"devices"})", 0, "expected u64"},
      {R"({"op":"devices"})", 0, "missing field `id`"},
      {R"([{"id":3,"op":"devices"}])", 0, "expected a request object"},
      {R"({"id":3,"op":"devices"} trailing)", 0, "line 1"},
      {R"({"id":3,"op":"devices"}{"id":4,"op":"devices"})", 0, "line 1"},
      {R"({"id":3,"op":"devices")", 0, "line 1"},
      {R"({"id":4,"op":"devices","op":"load","model":"m"})", 4, "duplicate field `op`"},
      {R"({"id":4,"op":"devices","x":{"a":1,"a":2}})", 4, "duplicate field `a`"},
      {R"({"id":4,"id":5,"op":"devices"})", 5, "duplicate field `id`"},
      {"", 0, "line 1"},
      {"null", 0, "expected a request object"},
  };
  for (const auto& c : cases) {
    auto request = decode_request(c.line);
    ASSERT_FALSE(request.has_value()) << c.line;
    EXPECT_EQ(request.error().id, c.id) << c.line;
    EXPECT_EQ(request.error().failure.kind, FailureKind::Protocol) << c.line;
    const auto& detail = request.error().failure.detail;
    EXPECT_TRUE(detail.starts_with("not a request: ")) << detail;
    EXPECT_NE(detail.find(c.detail_part), std::string::npos) << c.line << " -> " << detail;
    // The answer to the bad line is itself a well-formed line.
    auto answered = decode_response(encode(Response{request.error().id, std::unexpected(request.error().failure)}));
    // encode leaves its line feed on, so decode_response must put up with trailing whitespace.
    // Details that quote the bad input, such as `summon`, must also survive escaping.
    EXPECT_TRUE(answered.has_value()) << detail;
  }
}

// Columns count from 1, and a missing field is reported at the closing brace of its object: in
// this line the brace is the 20th character.
TEST(ProtocolDecodeRequest, ErrorsNameTheirPosition) {
  auto missing = decode_request(R"({"id":9,"op":"load"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().failure.detail, "not a request: missing field `model` at line 1 column 20");
}

// Unknown keys are ignored inside an answer and beside it, but an unknown answer variant, a second
// answer key or a repeated key fails the whole line. Only promptSeconds is shown to be optional.
TEST(ProtocolDecodeResponse, ReaderRules) {
  struct Case {
    const char* line;
    bool ok;
    const char* note;
  } cases[] = {
      {R"({"id":1,"result":{"Ok":{"completed":{"text":"t","tokens":2,"seconds":1.5}}}})", true, "promptSeconds optional"},
      {R"({"id":1,"result":{"Ok":{"completed":{"text":"t","seconds":1.5,"promptSeconds":1}}}})", false, "tokens required"},
      {R"({"id":1,"result":{"Ok":{"loaded":{"device":"d","seconds":2,"later":[1]}}},"extra":{"k":1}})", true,
       "unknown keys skipped, integer seconds"},
      {R"({"id":1,"result":{"Ok":{"devices":{"gpuRuntime":false,"devices":[]}}}})", true, "gpuRuntime false read"},
      {R"({"id":1,"result":{"Ok":{"devices":{"gpuRuntime":true,"devices":[{"index":0,"name":"n","description":"d","memoryTotal":1}]}}}})",
       false, "device needs integrated"},
      {R"({"id":1,"result":{"Ok":{"teleported":{}}}})", false, "unknown answer variant"},
      {R"({"id":1,"result":{"Ok":{"loaded":{"device":"d","seconds":1},"completed":{}}}})", false, "two answer keys"},
      {R"({"id":1,"result":{"Maybe":{}}})", false, "neither Ok nor Err"},
      {R"({"id":1,"result":{"Err":{"kind":"protocol"}}})", false, "detail required"},
      {R"({"id":1,"id":2,"result":{"Err":{"kind":"protocol","detail":"d"}}})", false, "duplicate key"},
      {R"({"id":1,"result":{"Err":{"kind":"protocol","detail":"d","detail":"e"}}})", false, "nested duplicate key"},
      {R"({"id":1,"heartbeat":2})", false, "a heartbeat is not a response"},
  };
  for (const auto& c : cases) {
    auto response = decode_response(c.line);
    // The conditional is needed because error() may not be called on an expected that holds a
    // value, and a row that wrongly succeeds gets here with one.
    EXPECT_EQ(response.has_value(), c.ok) << c.note << ": " << (response ? "" : response.error());
  }

  // Reuses the first row, so the case without promptSeconds must stay at the top of the table. The
  // absent field has to read as 0.
  auto without_prompt = decode_response(cases[0].line);
  ASSERT_TRUE(without_prompt.has_value());
  EXPECT_EQ(std::get<answer::Completed>(*without_prompt->result).prompt_seconds, 0.0f);

  // An unfamiliar kind is not a decoding error: it folds to Unknown and the detail is kept, so a
  // reader can still show a failure it has no name for.
  auto strange = decode_response(R"({"id":3,"result":{"Err":{"kind":"exploded","detail":"it said boom"}}})");
  ASSERT_TRUE(strange.has_value());
  EXPECT_EQ(strange->result.error(), failure(FailureKind::Unknown, "it said boom"));
}

TEST(ProtocolDecodeMessage, ResponsesThenHeartbeats) {
  auto heartbeat = decode_message("{\"id\":4,\"heartbeat\":2}\r\n");
  ASSERT_TRUE(heartbeat.has_value());
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(std::get<Heartbeat>(*heartbeat), (Heartbeat{4, 2}));

  // The encoded line already ends in a line feed, so the text to trim is a line feed followed by
  // two spaces.
  auto response = decode_message(encode(Response{4, answer::Loaded{"gpu", 0.5f}}) + "  ");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(std::get<Response>(*response).id, 4u);

  // Plain log output, an object with neither a result nor a heartbeat, a negative count and a
  // repeated key must all be refused, not read as some default message.
  for (const char* line : {"llama_model_loader: loaded meta data", R"({"id":4})", R"({"id":4,"heartbeat":-1})",
                           R"({"id":4,"heartbeat":1,"heartbeat":2})"})
    EXPECT_FALSE(decode_message(line).has_value()) << line;
}

// The offset is that of the lead byte of the bad character, not of the byte where decoding
// stopped: "ab\xc3" ends mid-character and gives 2. The other rows cover an overlong form (c0 af),
// a surrogate (ed a0 80) and a value past U+10FFFF (f4 90 80 80). The explicit length 6 keeps the
// text after the NUL, which is itself valid.
TEST(ProtocolUtf8, WellFormedOnly) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> bad_at;
  } cases[] = {
      {"plain", std::nullopt},         {"é✓😀", std::nullopt},       {"ab\xc3", 2},
      {"\xc0\xaf", 0},                 {"a\xed\xa0\x80", 1},          {"\xf4\x90\x80\x80", 0},
      {"ok\xff", 2},                   {std::string("nul\0ok", 6), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_invalid_utf8(c.bytes), c.bad_at) << c.bytes;
}

TEST(ProtocolKinds, NamesRoundTripAndUnknownNamesFold) {
  for (auto kind : {FailureKind::Unavailable, FailureKind::ModelLoadFailed, FailureKind::BadResponse,
                    FailureKind::Truncated, FailureKind::TooLong, FailureKind::Protocol})
    EXPECT_EQ(kind_from_name(kind_name(kind)), kind);
  // Matching is case-sensitive: the wire name is "unavailable", so the enumerator's own spelling
  // is treated as a foreign name.
  EXPECT_EQ(kind_from_name("Unavailable"), FailureKind::Unknown);
  EXPECT_EQ(kind_from_name(""), FailureKind::Unknown);
}

}  // namespace
