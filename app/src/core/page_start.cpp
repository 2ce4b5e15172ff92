// What the page's document carries for the pill's first look: the pad's text,
// read without the page's round trips. Only for a ready notes folder, and only
// a pad small enough to travel in the document; otherwise nothing, and the
// page reads the status and the pad by calls as it always can.
#include <nlohmann/json.hpp>

#include "core/app_core.h"
#include "notes/notes.h"
#include "store/store.h"

namespace app_core {
namespace {
// A pad up to this size travels in the document; a larger one is read by call.
constexpr std::size_t kStartPadLimit = 64u << 10;
}  // namespace

std::string page_start_state(AppContext& app) {
  if (!app.notes || !notes::notes_status(app).is<notes::NotesStatus::Ready>()) return {};
  const auto store = app.notes->current();
  if (!store) return {};
  auto pad = store->peek_pad(kStartPadLimit);
  if (!pad) return {};
  return nlohmann::json{{"pad", std::move(*pad)}}.dump();
}

}  // namespace app_core
