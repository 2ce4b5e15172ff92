#pragma once
// The messages exchanged between the desktop program and murrelet-repair:
// one compact JSON object a line. The helper decodes requests and encodes
// heartbeats and responses; the desktop program does the reverse. Both
// programs compile this one definition (the desktop program reaches it as
// `local_llm::protocol`).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace protocol {

// ---- requests -------------------------------------------------------------

namespace op {
struct Devices {
  bool operator==(const Devices&) const = default;
};
struct Load {
  std::string model;
  bool operator==(const Load&) const = default;
};
struct Complete {
  std::string model;
  std::string system;
  std::string user;
  bool operator==(const Complete&) const = default;
};
}  // namespace op

// The operation travels in the request's "op" key, its fields beside it.
using Op = std::variant<op::Devices, op::Load, op::Complete>;

struct Request {
  std::uint64_t id = 0;
  Op op;
  bool operator==(const Request&) const = default;
};

// ---- answers and failures ---------------------------------------------------

struct GpuDevice {
  std::uint64_t index = 0;  // position among all back-end devices, CPU ones included
  std::string name;
  std::string description;
  std::uint64_t memory_total = 0;  // bytes
  bool integrated = false;
  bool operator==(const GpuDevice&) const = default;
};

namespace answer {
struct Devices {
  bool gpu_runtime = true;
  std::vector<GpuDevice> devices;
  bool operator==(const Devices&) const = default;
};
struct Loaded {
  std::string device;
  float seconds = 0;
  bool operator==(const Loaded&) const = default;
};
struct Completed {
  std::string text;
  std::uint64_t tokens = 0;
  float seconds = 0;
  float prompt_seconds = 0;
  bool operator==(const Completed&) const = default;
};
}  // namespace answer

using Answer = std::variant<answer::Devices, answer::Loaded, answer::Completed>;

enum class FailureKind { Unavailable, ModelLoadFailed, BadResponse, Truncated, TooLong, Protocol, Unknown };

struct Failure {
  FailureKind kind = FailureKind::Unknown;
  std::string detail;
  bool operator==(const Failure&) const = default;
};

using Result = std::expected<Answer, Failure>;

struct Response {
  std::uint64_t id = 0;
  Result result;
  bool operator==(const Response&) const = default;
};

struct Heartbeat {
  std::uint64_t id = 0;
  std::uint64_t heartbeat = 0;  // 1 for the first line of a request, then 2, 3, ...
  bool operator==(const Heartbeat&) const = default;
};

// A request line that did not decode: the id found in it (0 when none) and
// the "protocol" failure to answer with.
struct BadRequest {
  std::uint64_t id = 0;
  Failure failure;
};

// ---- encoding ---------------------------------------------------------------

// The exact line to write, line feed included.
std::string encode(const Response& response);
std::string encode(const Heartbeat& heartbeat);
// Requests carry outside text (a model path taken from the file system may
// be any bytes); text that is not valid UTF-8 cannot be written as JSON, so
// such a request is refused rather than sent mangled.
std::expected<std::string, Failure> encode(const Request& request);

// ---- decoding ---------------------------------------------------------------

// One input line of the helper, without its line feed; surrounding
// whitespace is allowed.
std::expected<Request, BadRequest> decode_request(std::string_view line);

// The desktop program's readers. Errors are the decoder's own description.
std::expected<Response, std::string> decode_response(std::string_view line);
std::expected<Heartbeat, std::string> decode_heartbeat(std::string_view line);

// One output line of the helper: a response, else a heartbeat. Trailing
// whitespace is removed first. Anything else is not a protocol message.
using Message = std::variant<Response, Heartbeat>;
std::expected<Message, std::string> decode_message(std::string_view line);

// ---- small pieces shared with the callers -----------------------------------

std::string_view kind_name(FailureKind kind);
// Names that this reader does not know map to Unknown.
FailureKind kind_from_name(std::string_view name);

// The shortest decimal text that reads back as the same single-precision
// value; whole numbers keep a fraction ("2.0").
std::string format_seconds(float seconds);

bool is_valid_utf8(std::string_view bytes);
// Where the first byte that does not belong to a well-formed UTF-8 character sits.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

}  // namespace protocol
