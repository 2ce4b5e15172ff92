#pragma once
// The main window's construction and WebKit's own (system) spell checking,
// which follows the user's writing language through the hunspell dictionaries
// installed on the system. English, Japanese and Simplified Chinese get no
// system checking. On this platform a change takes effect at once.
#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

typedef struct _WebKitWebContext WebKitWebContext;

namespace spellcheck {

// Main thread: builds the window labelled "main" from the build-time window
// definition, unchanged. Fails with the shell's error (no such definition, or
// the window exists already); the caller logs it and goes on without a window.
std::expected<void, std::string> build_main_window();

// The answer of `set_native_spellcheck`.
struct SystemSpelling {
  std::optional<bool> dictionary;  // none: no answer, or no system checking for the language
  bool restart = false;            // never needed on this platform
  bool unchecked = false;          // en, ja, zh-Hans
};
nlohmann::ordered_json to_json(const SystemSpelling& answer);

// The 17 writing languages, matched exactly; anything else is no language.
bool is_language(std::string_view tag);
// The locales given to WebKit for a language (none for en, ja, zh-Hans and no language).
std::vector<std::string> locales_for(std::string_view tag);
bool is_unchecked(std::string_view tag);

// Any thread: applies the language on the main thread and answers.
SystemSpelling set_native_spellcheck(const std::optional<std::string>& language);

namespace imp {
// Set when this process switched WebKit's spell checking on.
extern std::atomic<bool> TURNED_ON;
// Main thread: true/false whether a dictionary took; none without a context or language.
std::optional<bool> set(WebKitWebContext* context, const std::optional<std::string>& language);
}  // namespace imp

// "restarting murrelet: …", then the shell's restart.
void restart_for_spelling();
inline constexpr std::string_view kNoLanguageSettings = "no language settings to open on this platform";

}  // namespace spellcheck
