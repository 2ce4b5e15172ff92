// Fuzz target: a command's arguments as the page sends them: the bytes of a call
// read as JSON (the byte-answer path reads its body so), then every kind of
// argument read from them, under the keys the payload holds and some it lacks.
#include "base/command.h"
#include "fuzz/fuzz_support.h"
#include "base/json.h"

namespace {

void read_all_kinds(const command::Args& args, std::string_view key) {
  (void)args.text(key);
  (void)args.optional_text(key);
  (void)args.boolean(key);
  (void)args.optional_boolean(key);
  (void)args.optional_u32(key);
  (void)args.optional_i64(key);
  (void)args.texts(key);
  (void)args.optional_texts(key);
  (void)args.object(key);
  (void)args.any(key);
  (void)args.channel(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto payload = json_util::parse_ordered(fuzz::text(data, size));
  if (!payload) return 0;
  const command::Args args("fuzzed_command", *payload);
  for (std::string_view key : {"text", "id", "ids", "path", "enabled", "limit", "patch", "onProgress"})
    read_all_kinds(args, key);
  if (payload->is_object()) {
    int keys = 0;
    for (const auto& [key, value] : payload->items()) {
      if (++keys > 8) break;
      read_all_kinds(args, key);
    }
  }
  return 0;
}
