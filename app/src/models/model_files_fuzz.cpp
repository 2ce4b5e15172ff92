// Fuzz target: a downloaded model's "manifest.json" and "corrupt-attempts.json",
// read from the model's folder. The first byte chooses the file.
#include "fuzz/fuzz_support.h"
#include "models/catalogue.h"
#include "models/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const auto models = models::catalogue::load_all();
  if (models.models.empty()) return 0;
  const auto& model = models.models.front();
  const auto& root = fuzz::scratch();
  const auto bytes = fuzz::text(data + 1, size - 1);
  if (data[0] & 1) {
    fuzz::put(models::storage::manifest_path(root, model.id), bytes);
    (void)models::storage::disk_state(root, model);
  } else {
    fuzz::put(models::storage::corrupt_attempts_path(root, model.id), bytes);
    (void)models::storage::read_corrupt_attempts(root, model.id);
    if (!model.files.empty()) (void)models::storage::corrupt_attempts(root, model.id, model.files.front().filename);
  }
  return 0;
}
