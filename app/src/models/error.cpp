#include "models/error.h"

namespace models::error {

std::string_view ModelError::kind_name() const {
  switch (kind) {
    case Kind::not_found: return "notFound";
    case Kind::offline: return "offline";
    case Kind::already_downloading: return "alreadyDownloading";
    case Kind::corrupt: return "corrupt";
    case Kind::storage: return "storage";
    case Kind::no_space: return "noSpace";
    case Kind::cancelled: return "cancelled";
    case Kind::unknown: return "unknown";
  }
  return "unknown";
}

nlohmann::ordered_json ModelError::to_json() const {
  // The tag first, then the variant's own keys.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = std::string(kind_name());
  if (kind == Kind::storage || kind == Kind::unknown) out["detail"] = detail;
  if (kind == Kind::no_space) {
    out["neededBytes"] = needed_bytes;
    out["freeBytes"] = free_bytes;
  }
  return out;
}

}  // namespace models::error
