/*
 * Turns a model error into the JSON the page receives: a tag for its kind, plus the facts that
 * kind carries.
 */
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
  // Reached only when kind holds a value outside the enumeration.
  return "unknown";
}

nlohmann::ordered_json ModelError::to_json() const {
  // Keys in byte order of their names, the tag among them: {"detail":…,"kind":…}.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (kind == Kind::storage || kind == Kind::unknown) out["detail"] = detail;
  // The object keeps insertion order, so the two space figures go on either side of the tag.
  if (kind == Kind::no_space) out["freeBytes"] = free_bytes;
  out["kind"] = std::string(kind_name());
  if (kind == Kind::no_space) out["neededBytes"] = needed_bytes;
  return out;
}

}  // namespace models::error
