// Fuzz target: the response headers a download server sends that the program
// reads as numbers (Content-Length, Content-Range).
#include "fuzz/fuzz_support.h"
#include "models/transport.h"
#include "platform/http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = fuzz::text(data, size);
  (void)platform::http::parse_content_length(value);
  if (auto range = models::transport::parse_content_range(value)) (void)(range->end >= range->start);
  return 0;
}
