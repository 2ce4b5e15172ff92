#include "platform/bridge_message.h"

#include <fmt/format.h>

#include "base/json.h"

namespace shell::bridge_message {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kNotUnicode = "it holds text that is not valid Unicode (a lone UTF-16 surrogate)";

// Follows a failed parse to the top-level argument being read when it failed.
class ArgumentFinder final : public nlohmann::json_sax<json> {
 public:
  std::string blamed;  // the argument whose value failed; empty when none did

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      name_ = name;
      in_value_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Between arguments the failed text is an argument's own name: no name to show.
    if (depth_ >= 2 || (depth_ == 1 && in_value_)) blamed = name_;
    return false;
  }

 private:
  bool scalar() {
    if (depth_ == 1) in_value_ = false;
    return true;
  }
  bool open() {
    ++depth_;
    return true;
  }
  bool close() {
    if (--depth_ == 1) in_value_ = false;
    return true;
  }
  int depth_ = 0;
  bool in_value_ = false;
  std::string name_;
};

}  // namespace

Message read(std::string_view body) {
  if (body.empty()) return Call{json::object()};
  auto parsed = json_util::parse_ordered(body);
  if (parsed) return Call{std::move(*parsed)};
  ArgumentFinder finder;
  json::sax_parse(body.begin(), body.end(), &finder);
  // The page writes its arguments with JSON.stringify: only a lone surrogate makes text no reader takes.
  const bool surrogate = parsed.error().find("surrogate") != std::string::npos;
  return BadArgument{finder.blamed, surrogate ? std::string(kNotUnicode) : parsed.error()};
}

std::string error_text(std::string_view cmd, const BadArgument& bad) {
  if (bad.argument.empty()) return fmt::format("invalid args for command `{}`: {}", cmd, bad.cause);
  return fmt::format("invalid args `{}` for command `{}`: {}", bad.argument, cmd, bad.cause);
}

}  // namespace shell::bridge_message
