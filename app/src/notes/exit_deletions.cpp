/*
 * Carries out deferred deletions of history entries and recordings when the program ends. The exit
 * step drains the shared list and passes the result on; each item is then dispatched by its kind
 * to a handler that checks the ids before calling the store or the recordings service. Failures
 * end as log warnings, because nothing is returned to the caller.
 */
#include "notes/exit_deletions.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/context.h"
#include "notes/recordings.h"
#include "platform/log.h"
#include "store/commands.h"
#include "store/ids.h"

namespace pending_deletions {
namespace {

constexpr std::string_view kTarget = "murrelet_lib";

// Merges several lambdas into one callable by inheriting each one's call operator, so std::visit
// picks the handler by the type held. A kind without a matching handler fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// The recordings' id rule: one or more ASCII letters, digits, "-" or "_".
std::expected<void, std::string> valid_recording_id(std::string_view id) {
  // The emptiness test is needed because all_of is true for an empty range. The spelled-out ranges
  // keep the rule independent of the locale.
  const bool ok = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!ok) return std::unexpected(fmt::format("not a recording id: {}", id));
  return {};
}

// Every id of a list passes the rule, or the first one that does not is the error.
template <class Rule>
std::expected<void, std::string> all_valid(const std::vector<std::string>& ids, Rule rule) {
  // Stops at the first bad id and returns that rule's own error; an empty list passes.
  for (const auto& id : ids)
    if (auto ok = rule(id); !ok) return ok;
  return {};
}

std::expected<void, std::string> valid_entry_id(std::string_view id) { return ::store::validate_id(id); }

}  // namespace

void carry_out(AppContext& app, const std::vector<PendingDeletion>& deletions) {
  auto recordings = audio::recordings_service();
  for (const auto& deletion : deletions) {
    // One deletion's fault must not keep the others from being carried out.
    try {
      std::visit(
          Overload{
              [&](const PendingDeletion::HistoryEntry& d) {
                // One result carries both steps: the delete runs only if the id passed, and
                // whichever step failed supplies the text of the warning.
                std::expected<void, std::string> done = valid_entry_id(d.id);
                if (done) done = ::store::delete_history_entry(app, d.id);
                if (!done)
                  logging::warn(kTarget, "exit: could not carry out the deferred delete of history entry {}: {}", d.id,
                                done.error());
              },
              [&](const PendingDeletion::Recording& d) {
                std::expected<void, std::string> done = valid_recording_id(d.id);
                if (done) done = recordings->delete_recording(app, d.id);
                if (!done)
                  logging::warn(kTarget, "exit: could not carry out the deferred delete of recording {}: {}", d.id,
                                done.error());
              },
              [&](const PendingDeletion::HistoryClear& d) {
                // An id that breaks the rule names no entry, so it matches nothing;
                // it must not keep the valid rest of the clear from happening.
                std::vector<std::string> valid, invalid;
                // Splits the list while keeping its order: with two good ids and a bad one between
                // them, the bad one is logged and the two good ones are still cleared.
                for (const auto& id : d.ids) (valid_entry_id(id) ? valid : invalid).push_back(id);
                if (!invalid.empty())
                  logging::warn(kTarget, "exit: the deferred history clear skips ids that are not entry ids: {}",
                                fmt::join(invalid, ", "));
                // Leaves only this handler, so the loop goes on with the next deletion; the store
                // is not called with an empty list.
                if (valid.empty()) return;
                if (auto cleared = ::store::clear_history_entries(app, valid); !cleared)
                  logging::warn(kTarget, "exit: could not carry out the deferred history clear: {}", cleared.error());
              },
              [&](const PendingDeletion::RecordingsClear& d) {
                // All or nothing, unlike the history clear above: a single bad id stops the whole
                // recordings clear before the service is called.
                std::expected<void, std::string> done = all_valid(d.ids, valid_recording_id);
                if (done) done = recordings->clear_recordings(app, d.ids, d.audioOnly);
                if (!done)
                  logging::warn(kTarget, "exit: could not carry out the deferred recordings clear: {}", done.error());
              },
          },
          deletion.value);
    } catch (const std::exception& e) {
      logging::warn(kTarget, "exit: could not carry out a deferred deletion: {}", e.what());
    } catch (...) {
      // Also catches thrown values that are not standard exceptions, which carry no text to log,
      // so a fixed phrase takes its place.
      logging::warn(kTarget, "exit: could not carry out a deferred deletion: {}", "unexpected failure");
    }
  }
}

void carry_out_at_exit(AppContext& app) {
  // A context that was never given a list has nothing deferred, so exit goes on without touching
  // the recordings service.
  if (!app.pending_deletions) return;
  carry_out(app, app.pending_deletions->drain());
}

}  // namespace pending_deletions
