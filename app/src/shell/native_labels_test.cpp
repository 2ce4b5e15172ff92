#include "shell/native_labels.h"

#include <gtest/gtest.h>

namespace native_labels {
namespace {

using json = nlohmann::json;

TEST(NativeLabels, CleaningTrimsAndDoublesAmpersandsInItemsOnly) {
  using Field = std::string NativeLabels::*;
  const NativeLabels defaults;
  struct Case {
    Field field;
    std::string given;
    std::string want;  // empty: the field's default
  } cases[] = {
      // Menu items: trimmed, every "&" doubled, underscores left alone.
      {&NativeLabels::trayOpen, "  Open & go \t", "Open && go"},
      {&NativeLabels::trayOpen, "Save && quit", "Save &&&& quit"},
      {&NativeLabels::trayHide, "snake_case _x_", "snake_case _x_"},
      // Only white space, Unicode's too, or nothing: the default.
      {&NativeLabels::trayHide, " \n\t\r ", ""},
      {&NativeLabels::trayHide, "", ""},
      {&NativeLabels::traySettings, "\u00a0\u3000\u2003", ""},
      // No length limit, and format characters (joiners, direction marks) kept.
      {&NativeLabels::trayQuit, std::string(300, 'q'), std::string(300, 'q')},
      {&NativeLabels::trayQuit, "\u0625\u0646\u0647\u0627\u0621\u200f", "\u0625\u0646\u0647\u0627\u0621\u200f"},
      {&NativeLabels::trayQuit, "\U0001F469\u200d\U0001F4BB", "\U0001F469\u200d\U0001F4BB"},
      // Inner line breaks and control characters pass through; a NUL too (the
      // tray shows it as a space, its menu's texts being C strings).
      {&NativeLabels::traySettings, "Set\x07tings", "Set\x07tings"},
      {&NativeLabels::traySettings, "two\nlines\u2028and\u2029more", "two\nlines\u2028and\u2029more"},
      {&NativeLabels::traySettings, std::string("\0Quit\0now", 9), std::string("\0Quit\0now", 9)},
      {&NativeLabels::traySettings, "Esc\x1b[31m\u0085", "Esc\x1b[31m"},
      // Mend: text that is not UTF-8 keeps the default.
      {&NativeLabels::trayQuit, "\xff\xfeQuit", ""},
      // The notice: trimmed only, its "&", line breaks and controls as written.
      {&NativeLabels::windowGone, "  Gone & away\n\nsecond\x1b[31m  ", "Gone & away\n\nsecond\x1b[31m"},
      {&NativeLabels::windowGone, "\n \t", ""},
      {&NativeLabels::windowGone, "\xc3\x28", ""},
  };
  for (const auto& c : cases) {
    NativeLabels given;
    given.*c.field = c.given;
    const NativeLabels clean = std::move(given).sanitised();
    const std::string& want = c.want.empty() ? defaults.*c.field : c.want;
    EXPECT_EQ(clean.*c.field, want) << "given " << testing::PrintToString(c.given);
  }
  EXPECT_EQ(defaults.trayOpen, "Open murrelet");
  EXPECT_EQ(defaults.windowGone,
            "The murrelet window stopped working and could not be recovered, so it is hidden.\n\n"
            "To get it back, quit murrelet from its tray icon and open it again.");
}

TEST(NativeLabels, ReadingTheFiveTexts) {
  const json full = {{"trayOpen", "Ouvrir"}, {"trayHide", "Masquer"}, {"traySettings", "Réglages"},
                     {"trayQuit", "Quitter"}, {"windowGone", "Partie"}, {"extra", 1}};
  auto read_full = read(full);
  ASSERT_TRUE(read_full);
  EXPECT_EQ(read_full->traySettings, "Réglages");
  json missing = full;
  missing.erase("windowGone");
  EXPECT_EQ(read(missing).error(), "missing field `windowGone`");
  EXPECT_TRUE(read(json::array({"a", "b", "c", "d", "e"})));
  EXPECT_FALSE(read(json::array({"a", "b"})));
  EXPECT_NE(read(json("labels")).error().find("expected struct NativeLabels"), std::string::npos);
  json wrong = full;
  wrong["trayQuit"] = 3;
  EXPECT_FALSE(read(wrong));
}

}  // namespace
}  // namespace native_labels
