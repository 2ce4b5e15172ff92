// Fuzz target: the desktop program's side of the repair protocol, one output line of the helper.
#include <cstdint>
#include <string_view>
#include <variant>

#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (auto message = protocol::decode_message(line))
    std::visit([](const auto& m) { (void)protocol::encode(m); }, *message);
  (void)protocol::decode_response(line);
  (void)protocol::decode_heartbeat(line);
  (void)protocol::first_invalid_utf8(line);
  return 0;
}
