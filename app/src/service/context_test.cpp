#include <gtest/gtest.h>

#include <fmt/format.h>

#include "service/context.h"
#include "service/scrub.h"
#include "testing/files.h"

namespace report {
namespace {

// The table covers letter case, backslashes in place of slashes, repeated matches and an empty
// home, which must leave the text as it was.
TEST(ReportScrub, HomeBecomesTildeInAnyCaseAndSlash) {
  struct Case {
    const char* text;
    const char* home;
    const char* out;
  } cases[] = {
      {"opened /home/ann/notes/pad.md", "/home/ann", "opened ~/notes/pad.md"},
      {"opened /HOME/Ann/x and /home/ann/y", "/home/ann", "opened ~/x and ~/y"},
      {"C:\\home\\ann\\pad.md", "/home/ann", "C:~\\pad.md"},
      {"/home/annabel/x", "/home/ann", "~abel/x"},
      {"/home/ann/x", "", "/home/ann/x"},
      {"caf\u00e9 /home/ann", "/home/ann", "caf\u00e9 ~"},
      {"/home/\u00c9mile/x", "/home/\u00e9mile", "/home/\u00c9mile/x"},  // only ASCII letters fold
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_home(c.text, c.home), c.out) << c.text;
  // The invalid byte becomes the three bytes of U+FFFD. The literals are split because "b" is a
  // hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
}

// The small cases fix the line rules: a final newline adds no empty line, carriage returns go, and
// one bad byte empties the whole result. The last row shows both replacements, home and notes, in
// one log.
TEST(ReportContextLog, LastTwoHundredLinesScrubbed) {
  test_support::TempDir dir;
  auto log_file = dir.path() / "murrelet.log";
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb\nc", {"a", "b", "c"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"only\n", {"only"}},
      {"", {}},
      {"bad \xff\n", {}},
      {"x /home/ann/y\n[notes] /media/n/pad.md\n", {"x ~/y", "[notes] [notes folder]/pad.md"}},
  };
  for (const auto& c : cases) {
    test_support::write_file(log_file, c.content);
    EXPECT_EQ(log_tail(dir.path(), "/home/ann", "/media/n"), c.lines) << c.content;
  }
  std::string many;
  for (int i = 0; i < 1000; ++i) many += fmt::format("line {}\n", i);
  test_support::write_file(log_file, many);
  auto tail = log_tail(dir.path(), "/home/ann");
  ASSERT_EQ(tail.size(), 200u);
  EXPECT_EQ(tail.front(), "line 800");
  EXPECT_EQ(tail.back(), "line 999");
  // A folder that does not exist gives an empty tail, not an error.
  EXPECT_TRUE(log_tail(dir.path() / "missing", "/home/ann").empty());
}

// Fixed inputs are checked for exact results first; the live device facts come after and are held
// only to loose bounds.
TEST(ReportContextDevice, FactsAndTheirFallbacks) {
  struct OsCase {
    std::optional<std::string> long_version, kernel;
    const char* out;
  } os_cases[] = {
      {"Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64", "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64"},
      {"Linux 6.1.0", "6.1.0", "Linux 6.1.0"},
      {"Debian 12", "", "Debian 12"},
      {"Debian 12", std::nullopt, "Debian 12"},
      {std::nullopt, "6.1.0", "6.1.0"},
      {std::nullopt, std::nullopt, "linux"},
  };
  for (const auto& c : os_cases) EXPECT_EQ(os_text(c.long_version, c.kernel), c.out);

  constexpr std::uint64_t GiB = 1ULL << 30;
  EXPECT_EQ(memory_gb(16 * GiB), 16);
  EXPECT_EQ(memory_gb(15 * GiB + GiB / 2), 16);
  // The cast drops the fraction of a byte, which is far too small to affect the rounding.
  EXPECT_EQ(memory_gb(static_cast<std::uint64_t>(15.49 * GiB)), 15);

  // Both are cleared because system_locale asks them before LANG, and a value from the host would
  // hide the ones set below.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "C.UTF-8", 1);
  // "C.UTF-8" shortens to "C", which is passed over, and with no variable left the default is
  // returned.
  EXPECT_EQ(system_locale(), "en-US");
  setenv("LANG", "pt_BR.UTF-8", 1);
  EXPECT_EQ(system_locale(), "pt-BR");

  auto device = device_info();
  EXPECT_EQ(device.arch, "x86_64");
  EXPECT_GT(device.cores, 0u);
  EXPECT_GT(device.memory_gb, 0);
  EXPECT_FALSE(device.cpu.empty());
  // device_info's JSON is kept in its ordered type; a plain nlohmann::json would sort the keys and
  // put "arch" before "os".
  auto keys = device.to_json();
  std::vector<std::string> order;
  for (auto& [k, v] : keys.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"app", "os", "arch", "cpu", "cores", "memoryGb", "locale"}));

  // The log and dictation stay at their defaults, since only the order of the outer keys is
  // tested.
  ReportContext context;
  context.device = device;
  const auto answer = context.to_json();
  order.clear();
  for (auto& [k, v] : answer.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"device", "log", "dictation"}));
}

TEST(ReportContextDictation, LocalOrCloud) {
  DictationLookups lookups;
  lookups.local_model = [] { return std::expected<std::string, std::string>("parakeet-en"); };
  lookups.cloud_model = [](std::string_view p) -> std::optional<std::string> {
    if (p == "openai") return "gpt-transcribe";
    return std::nullopt;
  };
  // Copies the working lookups and replaces only the local one, to show that its error becomes an
  // empty model.
  DictationLookups no_catalogue = lookups;
  no_catalogue.local_model = [] { return std::expected<std::string, std::string>(std::unexpected("none")); };

  // The first row passes "de" and still expects "en", as local dictation ignores the language. The
  // cloud rows keep a given language and turn an empty one into "auto", with or without a known
  // model.
  struct Case {
    const char* provider;
    const char* language;
    const DictationLookups* lookups;
    nlohmann::json out;
  } cases[] = {
      {"", "de", &lookups, {{"source", "local"}, {"model", "parakeet-en"}, {"language", "en"}}},
      {"", "", &no_catalogue, {{"source", "local"}, {"model", ""}, {"language", "en"}}},
      {"openai", "", &lookups, {{"source", "openai"}, {"model", "gpt-transcribe"}, {"language", "auto"}}},
      {"xai", "fr", &lookups, {{"source", "xai"}, {"model", ""}, {"language", "fr"}}},
      {"someone", "", &lookups, {{"source", "someone"}, {"model", ""}, {"language", "auto"}}},
  };
  // Converting to plain JSON takes key order out of the comparison, so only names and values count
  // here.
  for (const auto& c : cases)
    EXPECT_EQ(nlohmann::json(report_dictation(c.provider, c.language, *c.lookups).to_json()), c.out) << c.provider;
}

}  // namespace
}  // namespace report
