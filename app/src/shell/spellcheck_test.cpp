/*
 * Checks the language table, the switching of WebKit's spell checking, the answer given without a
 * window, and the corrections for misspelt words. The WebKit and correction tests use the real
 * libraries, so they depend on which dictionaries the system has. The WebKit test is one sequence
 * on a single context: each step starts from the state the step before left in TURNED_ON.
 */
#include "shell/spellcheck.h"
#include "shell/spelling_guesses.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "shell/test_support.h"

namespace spellcheck {
namespace {

using logging::Level;

TEST(Spellcheck, LanguagesAndTheirLocales) {
  struct Case {
    const char* tag;
    std::vector<std::string> locales;
  } cases[] = {
      {"fr", {"fr_FR", "fr"}}, {"pt-BR", {"pt_BR"}}, {"ar", {"ar"}}, {"uk", {"uk_UA", "uk"}},
      {"en", {}},              {"ja", {}},          {"zh-Hans", {}}, {"FR", {}},
      {"pt-PT", {}},           {"", {}},
  };
  // The last three tags, "FR", "pt-PT" and the empty one, are not in the table and give the same
  // empty list as "en"; matching is by exact case and region.
  for (const auto& c : cases) EXPECT_EQ(locales_for(c.tag), c.locales) << c.tag;
  EXPECT_TRUE(is_language("zh-Hans"));
  EXPECT_FALSE(is_language("zh-hans"));
}

TEST(Spellcheck, WebKitReportsWhichDictionariesAreInstalled) {
  // The dictionaries are the system's: hunspell-fr is installed by the build's
  // dependencies, hunspell-de is not.
  WebKitWebContext* context = webkit_web_context_new();
  shell_test::CapturedLog log;
  // The flag belongs to the whole process, so it is reset here; left on, the "en" step below would
  // log a switch-off.
  imp::TURNED_ON = false;

  EXPECT_EQ(imp::set(context, "en"), std::optional<bool>(false));
  EXPECT_FALSE(log.has("system spell checking off"));  // never switched on

  EXPECT_EQ(imp::set(context, "fr"), std::optional<bool>(true));
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));
  // Only the start of the list is compared, since the locales reported after fr_FR depend on the
  // system.
  EXPECT_TRUE(log.has(Level::info, "system spell checking on: [\"fr_FR\""));
  EXPECT_EQ(imp::set(context, "fr"), std::optional<bool>(true));

  // A missing dictionary still leaves checking switched on, which is why the "ja" step after it
  // has something to switch off.
  EXPECT_EQ(imp::set(context, "de"), std::optional<bool>(false));
  EXPECT_TRUE(log.has(Level::warn,
                      "system spell checking on, but no dictionary installed for [\"de_DE\", \"de\"]; nothing will be "
                      "underlined (install the hunspell dictionary for it)"));

  EXPECT_EQ(imp::set(context, "ja"), std::optional<bool>(false));
  EXPECT_TRUE(log.has(Level::info, "system spell checking off"));
  EXPECT_FALSE(webkit_web_context_get_spell_checking_enabled(context));
  EXPECT_EQ(imp::set(context, std::nullopt), std::nullopt);
  EXPECT_EQ(imp::set(nullptr, "fr"), std::nullopt);
  EXPECT_TRUE(log.has(Level::warn, "no WebKit web context to set spell checking on"));
  g_object_unref(context);
}

TEST(Spellcheck, WithoutAWindowTheAnswerIsNeutral) {
  EXPECT_EQ(to_json(set_native_spellcheck("fr")).dump(), R"({"dictionary":null,"restart":false,"unchecked":false})");
  // Built by hand, because without a window set_native_spellcheck never reaches the unchecked
  // answer, not even for "en".
  EXPECT_EQ(to_json({std::nullopt, false, true}).dump(), R"({"dictionary":null,"restart":false,"unchecked":true})");
}

// The corrections come from the system's own dictionaries, as the underlines do
// (scripts/deps.sh installs the French one).
TEST(SpellingGuesses, FromTheSystemDictionaryOfTheWritingLanguage) {
  auto french = spelling_guesses::guesses("fr", "bonjuor");
  ASSERT_TRUE(french) << french.error();
  EXPECT_FALSE(french->empty());
  EXPECT_LE(french->size(), spelling_guesses::kMostGuesses);
  // Searched for anywhere in the list, as the order of the corrections is the dictionary's own.
  EXPECT_NE(std::find(french->begin(), french->end(), "bonjour"), french->end());
  struct Case {
    const char* language;
    const char* word;
  };
  // None: a known word, a language without system checking, no word at all.
  for (const auto& c : std::vector<Case>{{"fr", "bonjour"}, {"en", "helo"}, {"ja", "x"}, {"fr", ""}, {"fr", "deux mots"}, {"xx", "word"}}) {
    auto none = spelling_guesses::guesses(c.language, c.word);
    // Having no corrections must be a success with an empty list; an error would mean that the
    // library itself could not be used.
    ASSERT_TRUE(none) << c.language << " " << c.word << ": " << none.error();
    EXPECT_TRUE(none->empty()) << c.language << " " << c.word;
  }
}

}  // namespace
}  // namespace spellcheck
