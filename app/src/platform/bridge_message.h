#pragma once
// Reading one message of the page's bridge ({cmd, token, args}) from its script value.
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

typedef struct _JSCValue JSCValue;

namespace shell::bridge_message {

struct Call {
  std::string cmd;
  std::string token;
  nlohmann::ordered_json args;
};

// A message whose arguments hold a value JSON text cannot carry (a string with a
// lone UTF-16 surrogate): its envelope still reads, so the page's own call gets
// an argument error naming the argument rather than being taken for a stranger's.
struct BadArgument {
  std::string cmd;
  std::string token;
  std::string argument;  // the top-level argument that could not be read; empty when none is to blame
  std::string cause;
};

// Neither: not an object, or its envelope itself cannot be read.
struct NotACall {};

using Message = std::variant<Call, BadArgument, NotACall>;

Message read(JSCValue* value);

// "invalid args `{argument}` for command `{cmd}`: {cause}" (without the argument's name when none is known).
std::string error_text(const BadArgument& bad);

}  // namespace shell::bridge_message
