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

nlohmann::json ModelError::to_json() const {
  // nlohmann::json keeps object keys sorted, which is the order the page receives.
  nlohmann::json out = nlohmann::json::object();
  out["kind"] = std::string(kind_name());
  if (kind == Kind::storage || kind == Kind::unknown) out["detail"] = detail;
  if (kind == Kind::no_space) {
    out["neededBytes"] = needed_bytes;
    out["freeBytes"] = free_bytes;
  }
  return out;
}

}  // namespace models::error
