#pragma once
// Bringing the older pad layout of the data directory into History and the pad.
#include <expected>
#include <filesystem>
#include <string>

#include "store/history.h"

namespace store {
class Store;
}

namespace store::migration {

std::expected<void, std::string> migrate(Store& store, const history::RetentionLimit& limit);
void cleanup_legacy(const Store& store, const std::filesystem::path& manifest);

}  // namespace store::migration
