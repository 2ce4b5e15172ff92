#pragma once
// Reading the arguments of one call of the page's bridge: the JSON text the page
// posts as the body of its ipc:// request.
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace shell::bridge_message {

struct Call {
  nlohmann::ordered_json args;
};

// Arguments JSON text cannot carry: the page's JSON.stringify writes a string
// with a lone UTF-16 surrogate as an escape no JSON reader takes. The call gets
// an argument error naming the top-level argument that holds it.
struct BadArgument {
  std::string argument;  // empty when no argument is to blame (or its own name is the bad text)
  std::string cause;
};

using Message = std::variant<Call, BadArgument>;

// An empty body means no arguments ({}).
Message read(std::string_view body);

// "invalid args `{argument}` for command `{cmd}`: {cause}" (without the argument's name when none is known).
std::string error_text(std::string_view cmd, const BadArgument& bad);

}  // namespace shell::bridge_message
