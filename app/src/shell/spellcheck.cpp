/*
 * Turns a writing-language tag into dictionary locales, switches WebKit's spell checking over to
 * them and reports whether a dictionary was found. A request is first reduced to a known tag or to
 * no language, then carried to the main thread, where imp::set makes the WebKit calls on the main
 * window's context. TURNED_ON is the state kept between requests: checking is switched off only if
 * an earlier request switched it on. Building the window and restarting are passed straight on to
 * the shell.
 */
#include "shell/spellcheck.h"

#include <webkit2/webkit2.h>

#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/shell.h"

namespace spellcheck {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::spellcheck::imp";

struct Language {
  std::string_view tag;
  std::vector<std::string_view> locales;
};

// Built on the first call and shared afterwards. An empty locale list marks a known language
// without system checking, so "ja" and an unknown "xx" both yield no locales and only is_language
// tells them apart.
const std::array<Language, 17>& languages() {
  static const std::array<Language, 17> table{{
      {"en", {}},
      {"es", {"es_ES", "es"}},
      {"fr", {"fr_FR", "fr"}},
      {"de", {"de_DE", "de"}},
      {"it", {"it_IT", "it"}},
      {"pt-BR", {"pt_BR"}},
      {"nl", {"nl_NL", "nl"}},
      {"pl", {"pl_PL", "pl"}},
      {"tr", {"tr_TR", "tr"}},
      {"ru", {"ru_RU", "ru"}},
      {"uk", {"uk_UA", "uk"}},
      {"ar", {"ar"}},
      {"hi", {"hi_IN", "hi"}},
      {"id", {"id_ID", "id"}},
      {"ja", {}},
      {"ko", {"ko_KR", "ko"}},
      {"zh-Hans", {}},
  }};
  return table;
}

// ["fr_FR", "fr"]
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", names[i]);
  return out + "]";
}

}  // namespace

namespace imp {
std::atomic<bool> TURNED_ON{false};

std::optional<bool> set(WebKitWebContext* context, const std::optional<std::string>& language) {
  if (!context) {
    logging::warn(kTarget, "no WebKit web context to set spell checking on");
    return std::nullopt;
  }
  const auto locales = language ? locales_for(*language) : std::vector<std::string>{};
  if (!locales.empty()) {
    // Set before WebKit reports back, so that a language whose dictionary turns out to be missing
    // still counts as switched on and is switched off by the next language without locales.
    TURNED_ON.store(true);
    // WebKit takes a null-terminated array. The pointers borrow from locales, which must stay
    // alive and unchanged until the call returns.
    std::vector<const char*> list;
    for (const auto& l : locales) list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, list.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    // The list is read back because enabling succeeds even without a dictionary; WebKit reports
    // only the languages it could load.
    std::vector<std::string> reported;
    if (const gchar* const* taken = webkit_web_context_get_spell_checking_languages(context))
      for (; *taken; ++taken) reported.emplace_back(*taken);
    if (!reported.empty()) {
      logging::info(kTarget, "system spell checking on: {}", quoted_list(reported));
      return true;
    }
    logging::warn(kTarget,
                  "system spell checking on, but no dictionary installed for {}; nothing will be underlined "
                  "(install the hunspell dictionary for it)",
                  quoted_list(locales));
    return false;
  }
  // The exchange clears the flag and tests it in one step, so a second request without locales
  // neither calls WebKit nor logs again.
  if (TURNED_ON.exchange(false)) {
    webkit_web_context_set_spell_checking_enabled(context, FALSE);
    logging::info(kTarget, "system spell checking off");
  }
  // A known language without locales answers false, as "ja" does; no language or an unknown tag
  // gets no answer.
  if (!language || !is_language(*language)) return std::nullopt;
  return false;
}
}  // namespace imp

std::expected<void, std::string> build_main_window() { return shell::build_main_window(); }

nlohmann::ordered_json to_json(const SystemSpelling& answer) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // A missing answer is written as null rather than left out, so the key is there in both cases.
  out["dictionary"] = answer.dictionary ? nlohmann::ordered_json(*answer.dictionary) : nlohmann::ordered_json(nullptr);
  out["restart"] = answer.restart;
  out["unchecked"] = answer.unchecked;
  return out;
}

bool is_language(std::string_view tag) {
  for (const auto& l : languages())
    if (l.tag == tag) return true;
  return false;
}

std::vector<std::string> locales_for(std::string_view tag) {
  for (const auto& l : languages())
    if (l.tag == tag) return {l.locales.begin(), l.locales.end()};
  return {};
}

bool is_unchecked(std::string_view tag) { return tag == "en" || tag == "ja" || tag == "zh-Hans"; }

SystemSpelling set_native_spellcheck(const std::optional<std::string>& raw) {
  // Any other text is no language at all.
  const std::optional<std::string> language = raw && is_language(*raw) ? raw : std::nullopt;
  // Without a window even "en" gets the neutral answer, with unchecked false, because this return
  // comes before the is_unchecked test.
  if (!shell::has_main_window()) return {};
  // Shared with the main thread, which may get to it after this call gave up waiting.
  auto taken = std::make_shared<std::optional<bool>>();
  auto reached = shell::call_on_main([taken, language] {
    WebKitWebView* view = shell::main_web_view();
    *taken = imp::set(view ? webkit_web_view_get_context(view) : nullptr, language);
  });
  // The shared result is read only after the main thread was reached; otherwise the task may still
  // be waiting to write it, and the answer stays empty.
  std::optional<bool> answer;
  if (reached) {
    answer = *taken;
  } else {
    logging::warn(kTarget, "could not reach the webview to set spell checking: {}", reached.error());
  }
  // imp::set answers false for these languages, which would read as a missing dictionary; it is
  // replaced by no answer plus the unchecked mark.
  if (language && is_unchecked(*language)) return {std::nullopt, false, true};
  return {answer, false, false};
}

void restart_for_spelling() {
  logging::info("murrelet_lib::restart", "restarting murrelet: {}", "to check spelling in the new writing language");
  shell::request_restart();
}

}  // namespace spellcheck
