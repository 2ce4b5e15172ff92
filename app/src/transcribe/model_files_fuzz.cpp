// Fuzz target: the speech model files read before the speech library sees them
// (it ends the process on what it cannot use): an encoder's ONNX metadata, a
// joiner's output width and tokens.txt. The first byte chooses the file.
#include "fuzz/fuzz_support.h"
#include "transcribe/model_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto bytes = fuzz::text(data + 1, size - 1);
  const auto& root = fuzz::scratch();
  namespace check = transcribe::model_check;
  switch (data[0] % 3) {
    case 0: {
      const auto file = root / "encoder.onnx";
      fuzz::put(file, bytes);
      (void)check::onnx_metadata(file);
      break;
    }
    case 1: {
      const auto file = root / "joiner.onnx";
      fuzz::put(file, bytes);
      (void)check::first_output_last_dim(file);
      break;
    }
    default: {
      const auto file = root / "tokens.txt";
      fuzz::put(file, bytes);
      (void)check::check_tokens(file);
      break;
    }
  }
  return 0;
}
