#pragma once
// What the program knows of the notes folder, as the page sees it: one of seven
// states, tagged "state" in JSON. Paths are display text (invalid sequences replaced).
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace notes {

struct NotesStatus {
  struct Ready {
    std::string path;
    bool operator==(const Ready&) const = default;
  };
  struct Choose {
    std::string suggested;
    std::optional<std::string> existing;
    bool operator==(const Choose&) const = default;
  };
  struct Missing {
    std::string path;
    bool operator==(const Missing&) const = default;
  };
  struct InUse {
    std::string path;
    bool operator==(const InUse&) const = default;
  };
  struct Newer {
    std::string path;
    bool operator==(const Newer&) const = default;
  };
  // `path` is the settings file; `copy` where its bytes were kept aside, if they could be.
  struct SettingsUnreadable {
    std::string path;
    std::optional<std::string> copy;
    bool operator==(const SettingsUnreadable&) const = default;
  };
  struct Failed {
    std::string path;
    std::string reason;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Ready, Choose, Missing, InUse, Newer, SettingsUnreadable, Failed> value;

  bool operator==(const NotesStatus&) const = default;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
};

// {"state": ..., fields in order}; "existing" is always written (null for none).
nlohmann::ordered_json to_json(const NotesStatus& status);
// The compact text of `to_json`.
std::string to_json_text(const NotesStatus& status);
// The log form: Ready { path: "/x" }, SettingsUnreadable { path: "/d/settings.json", copy: None }.
std::string log_form(const NotesStatus& status);
// The JSON "state" value.
std::string_view state_name(const NotesStatus& status);

}  // namespace notes
