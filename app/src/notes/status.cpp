/*
 * Turns a NotesStatus into the forms other code reads: JSON, its compact text, the bare state name
 * and a log line. to_json and log_form visit the variant with one lambda per alternative, so an
 * alternative without a lambda fails to compile. state_name goes by the variant's index instead,
 * so its table has to be kept in step by hand.
 */
#include "notes/status.h"

#include <fmt/format.h>

#include "base/quoted.h"

namespace notes {
namespace {

using ojson = nlohmann::ordered_json;

// Inherits from every lambda passed in and pulls their call operators into one overload set, so
// std::visit picks the lambda by the type of the alternative held.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

ojson to_json(const NotesStatus& status) {
  return std::visit(
      Overload{
          [](const NotesStatus::Ready& s) { return ojson{{"state", "ready"}, {"path", s.path}}; },
          [](const NotesStatus::Choose& s) {
            ojson out{{"state", "choose"}, {"suggested", s.suggested}};
            // Both arms are wrapped in ojson because the conditional needs one common type. The
            // key comes last because ordered_json keeps insertion order.
            out["existing"] = s.existing ? ojson(*s.existing) : ojson(nullptr);
            return out;
          },
          [](const NotesStatus::Missing& s) { return ojson{{"state", "missing"}, {"path", s.path}}; },
          [](const NotesStatus::InUse& s) { return ojson{{"state", "inUse"}, {"path", s.path}}; },
          [](const NotesStatus::Newer& s) { return ojson{{"state", "newer"}, {"path", s.path}}; },
          [](const NotesStatus::SettingsUnreadable& s) {
            ojson out{{"state", "settingsUnreadable"}, {"path", s.path}};
            out["copy"] = s.copy ? ojson(*s.copy) : ojson(nullptr);
            return out;
          },
          [](const NotesStatus::Failed& s) {
            return ojson{{"state", "failed"}, {"path", s.path}, {"reason", s.reason}};
          },
      },
      status.value);
}

// dump() with its default arguments throws on a string that is not valid UTF-8, so the texts in a
// status have to be valid before they get here.
std::string to_json_text(const NotesStatus& status) { return to_json(status).dump(); }

std::string_view state_name(const NotesStatus& status) {
  // Follows the order of the variant's alternatives: InUse has index 3 and gives "inUse". The
  // words must also equal the literals in to_json.
  static constexpr std::string_view kNames[] = {"ready",   "choose", "missing", "inUse",
                                                "newer",   "settingsUnreadable", "failed"};
  return kNames[status.value.index()];
}

std::string log_form(const NotesStatus& status) {
  return std::visit(
      Overload{
          [](const NotesStatus::Ready& s) { return fmt::format("Ready {{ path: {} }}", quoting::quoted(s.path)); },
          [](const NotesStatus::Choose& s) {
            // Doubled braces are fmt's escape for one literal brace.
            return fmt::format("Choose {{ suggested: {}, existing: {} }}", quoting::quoted(s.suggested),
                               s.existing ? fmt::format("Some({})", quoting::quoted(*s.existing)) : std::string("None"));
          },
          [](const NotesStatus::Missing& s) { return fmt::format("Missing {{ path: {} }}", quoting::quoted(s.path)); },
          [](const NotesStatus::InUse& s) { return fmt::format("InUse {{ path: {} }}", quoting::quoted(s.path)); },
          [](const NotesStatus::Newer& s) { return fmt::format("Newer {{ path: {} }}", quoting::quoted(s.path)); },
          [](const NotesStatus::SettingsUnreadable& s) {
            return fmt::format("SettingsUnreadable {{ path: {}, copy: {} }}", quoting::quoted(s.path),
                               s.copy ? fmt::format("Some({})", quoting::quoted(*s.copy)) : std::string("None"));
          },
          [](const NotesStatus::Failed& s) {
            return fmt::format("Failed {{ path: {}, reason: {} }}", quoting::quoted(s.path), quoting::quoted(s.reason));
          },
      },
      status.value);
}

}  // namespace notes
