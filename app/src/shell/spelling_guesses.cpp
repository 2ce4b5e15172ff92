#include "shell/spelling_guesses.h"

#include <sys/types.h>

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/shared_library.h"
#include "shell/spellcheck.h"

namespace spelling_guesses {
namespace {

// The part of Enchant 2's C interface called here, declared in our own words:
// a broker hands out dictionaries by language tag; a dictionary checks a word
// (0: known) and suggests words as a list it frees again.
struct Broker;
struct Dictionary;
struct Enchant {
  Broker* (*broker_init)() = nullptr;
  Dictionary* (*request_dict)(Broker*, const char* tag) = nullptr;
  int (*check)(Dictionary*, const char* word, ssize_t length) = nullptr;
  char** (*suggest)(Dictionary*, const char* word, ssize_t length, std::size_t* count) = nullptr;
  void (*free_list)(Dictionary*, char** list) = nullptr;
};

// The library is not thread safe: one broker for the process, behind one lock.
struct State {
  std::mutex lock;
  bool tried = false;
  std::string failure;
  Enchant api;
  Broker* broker = nullptr;
  std::map<std::string, Dictionary*, std::less<>> dictionaries;  // by language; null: none installed
};

State& state() {
  static State s;
  return s;
}

// Under the lock.
std::expected<void, std::string> load(State& s) {
  if (s.tried) return s.failure.empty() ? std::expected<void, std::string>{} : std::unexpected(s.failure);
  s.tried = true;
  auto library = base::shared_library::open_first({"libenchant-2.so.2", "libenchant-2.so"}, "the spelling library");
  if (!library) return std::unexpected(s.failure = library.error());
  base::shared_library::Symbols symbols(*library);
  symbols.bind(s.api.broker_init, "enchant_broker_init");
  symbols.bind(s.api.request_dict, "enchant_broker_request_dict");
  symbols.bind(s.api.check, "enchant_dict_check");
  symbols.bind(s.api.suggest, "enchant_dict_suggest");
  symbols.bind(s.api.free_list, "enchant_dict_free_string_list");
  if (!symbols.missing().empty())
    return std::unexpected(s.failure = fmt::format("the spelling library lacks {}", symbols.missing()));
  s.broker = s.api.broker_init();
  if (!s.broker) return std::unexpected(s.failure = std::string("the spelling library could not start"));
  return {};
}

Dictionary* dictionary_for(State& s, std::string_view language) {
  if (auto it = s.dictionaries.find(language); it != s.dictionaries.end()) return it->second;
  Dictionary* found = nullptr;
  for (const auto& locale : spellcheck::locales_for(language))
    if ((found = s.api.request_dict(s.broker, locale.c_str()))) break;
  s.dictionaries.emplace(std::string(language), found);
  return found;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> guesses(std::string_view language, std::string_view word) {
  if (word.empty() || word.size() > kLongestWord || word.find_first_of(" \t\r\n") != std::string_view::npos) return {};
  if (spellcheck::locales_for(language).empty()) return {};
  State& s = state();
  std::lock_guard held(s.lock);
  if (auto loaded = load(s); !loaded) return std::unexpected(loaded.error());
  Dictionary* dictionary = dictionary_for(s, language);
  // The settings screen already says that no dictionary is installed for the language.
  if (!dictionary) return {};
  const std::string text(word);
  const auto length = static_cast<ssize_t>(text.size());
  if (s.api.check(dictionary, text.c_str(), length) == 0) return {};
  std::size_t count = 0;
  char** list = s.api.suggest(dictionary, text.c_str(), length, &count);
  std::vector<std::string> out;
  for (std::size_t i = 0; list && i < count && out.size() < kMostGuesses; ++i)
    if (list[i]) out.emplace_back(list[i]);
  if (list) s.api.free_list(dictionary, list);
  return out;
}

}  // namespace spelling_guesses
