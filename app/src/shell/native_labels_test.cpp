#include "shell/native_labels.h"

#include <gtest/gtest.h>

namespace native_labels {
namespace {

using json = nlohmann::json;

TEST(NativeLabels, CleaningKeepsWhatThePageMeantAndDropsTheRest) {
  NativeLabels given;
  given.trayOpen = "  Open & go \t";
  given.trayHide = " \n\t ";
  given.traySettings = "Set\x07tings\u200b";
  given.trayQuit = std::string(100, 'q');
  given.windowGone = "  Gone & away\n\nsecond\x1b[31m  ";
  const NativeLabels clean = NativeLabels(given).sanitised();
  EXPECT_EQ(clean.trayOpen, "Open & go");  // shown as itself, not doubled
  EXPECT_EQ(clean.trayHide, "Hide");        // only white space: the default
  EXPECT_EQ(clean.traySettings, "Set tings");
  EXPECT_EQ(clean.trayQuit, std::string(kMostItemChars, 'q'));
  EXPECT_EQ(clean.windowGone, "Gone & away\n\nsecond [31m");
  EXPECT_EQ(NativeLabels{}.trayOpen, "Open murrelet");
  // Text that is not UTF-8 keeps the default.
  NativeLabels broken;
  broken.trayQuit = "\xff\xfe";
  EXPECT_EQ(std::move(broken).sanitised().trayQuit, "Quit");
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
