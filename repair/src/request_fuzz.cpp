// Fuzz target: the repair helper's side of its protocol, one input line as serve reads it.
#include <cstdint>
#include <string_view>

#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (!protocol::is_valid_utf8(line)) return 0;
  if (auto request = protocol::decode_request(line)) (void)protocol::encode(*request);
  return 0;
}
