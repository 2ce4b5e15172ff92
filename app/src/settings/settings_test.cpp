// The record, its JSON forms and the lenient decoding of values.
#include "platform/log_capture.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "settings/test_support.h"

using nlohmann::json;
using settings::Settings;

namespace {

// Parses into ordered_json because plain nlohmann::json sorts object keys, which would hide the
// order the text was written in. Only the top-level keys are returned.
std::vector<std::string> keys_in_order(const std::string& text) {
  std::vector<std::string> keys;
  auto value = nlohmann::ordered_json::parse(text);
  for (auto& [k, v] : value.items()) keys.push_back(k);
  return keys;
}

// Starts from to_json_object, which emits 46 keys, and drops the two read flags just as the writer
// does before saving, leaving 46 - 2 = 44.
TEST(SettingsRecord, FreshInstallFileFormHoldsFortyFourSortedKeys) {
  json object = settings::to_json_object(Settings::defaults());
  object.erase("readFailed");
  object.erase("readRetryable");
  // The size is checked before the lookups: operator[] on a mutable json inserts a missing key as
  // null, which would raise the count and let the is_null checks pass for an absent key.
  ASSERT_EQ(object.size(), 44u);
  EXPECT_TRUE(object["notesFolder"].is_null());
  EXPECT_TRUE(object["localRepairBenchmark"].is_null());
  EXPECT_EQ(object["repairEnabled"], true);
  EXPECT_EQ(object["storeSchema"], 2);
  EXPECT_EQ(object["dictationEnabled"], true);
  EXPECT_EQ(object["featuresDefaultApplied"], true);
  EXPECT_EQ(object["shortcuts"].size(), 11u);
  // writingHelp and readInFull are fields of the record, but a fresh-install record must not put
  // either into its JSON.
  EXPECT_FALSE(object.contains("writingHelp"));
  EXPECT_FALSE(object.contains("readInFull"));
}

// Compares the whole key list as a vector, so a moved, missing or added key fails. Unlike the file
// form, the page form carries readFailed and readRetryable.
TEST(SettingsRecord, PageFormHoldsFortySixKeysInDeclarationOrder) {
  const auto keys = keys_in_order(settings::to_page_text(Settings::defaults()));
  const std::vector<std::string> expected = {
      "shortcuts", "archiveAfterDays", "hoverToExpand", "hoverCloseOnLeave", "hoverDwellMs", "hoverLeaveMs",
      "snapEnabled", "alwaysOnTop", "whenHidden", "theme", "appLanguage", "pillColor", "launchAtLogin",
      "grammarEnabled", "dialect", "historyLimit", "recordingsLimit", "clearPadOnCollapse", "historyKeepDays",
      "recordingsKeepDays", "historyKeepForever", "historyOff", "recordingsOff", "retentionUnconfirmed",
      "readFailed", "readRetryable", "storeSchema", "notesFolder", "repairEnabled", "repairDefaultApplied",
      "repairTier", "repairAfterDictating", "showCopy", "showNewPad", "showRecentDictation", "repairProvider",
      "repairModel", "localRepairBenchmark", "dictationEnabled", "featuresDefaultApplied", "dictationLanguage",
      "dictationDevice", "dictationSounds", "transcriptionProvider", "transcriptionLanguage", "writingLanguage"};
  EXPECT_EQ(keys, expected);
  auto page = json::parse(settings::to_page_text(Settings::defaults()));
  EXPECT_EQ(page["readFailed"], false);
  EXPECT_EQ(page["readRetryable"], false);
  EXPECT_EQ(page.dump().find('\n'), std::string::npos);
}

TEST(SettingsRecord, KeptSettingsAnswerHasReplacedThenSettings) {
  settings::KeptSettings kept{true, Settings::defaults()};
  EXPECT_EQ(keys_in_order(settings::to_page_text(kept)), (std::vector<std::string>{"replaced", "settings"}));
}

// A float widened to double would print its rounding noise: 0.1f becomes 0.10000000149011612. The
// JSON form must hold the short decimal instead, so 0.1f is written as 0.1 and 12.3f as 12.3.
TEST(SettingsRecord, ABenchmarkKeepsItsFloatsShort) {
  Settings s;
  // The initialiser follows the field order: gpu, tokensPerSecond, secondsPerParagraph, usable,
  // version. The expected text below has the same values in sorted key order, so the two speeds
  // appear swapped.
  s.localRepairBenchmark = settings::LocalRepairBenchmark{"Lavapipe", 12.3f, 0.1f, true, 1};
  auto object = settings::to_json_object(s);
  EXPECT_EQ(object["localRepairBenchmark"].dump(),
            R"({"gpu":"Lavapipe","secondsPerParagraph":0.1,"tokensPerSecond":12.3,"usable":true,"version":1})");
  // Reading must lose nothing either: the double 12.3 narrows back to exactly 12.3f, so the
  // benchmarks can be compared for plain equality.
  auto back = settings::from_json(object);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->localRepairBenchmark, s.localRepairBenchmark);
}

// Uses values that a lossy conversion would disturb: an empty optional, an action outside the
// defaults, a storeSchema of 0 where a fresh install has 2, and the largest 32-bit limit. Both
// forms must decode to an equal record.
TEST(SettingsRecord, RecordSurvivesBothFormsUnchanged) {
  Settings s;
  s.theme = settings::Theme::dark;
  s.writingLanguage = settings::WritingLanguage::zh_Hans;
  s.appLanguage = "pt-BR";
  s.notesFolder = "/home/u/Notes";
  s.repairEnabled.reset();
  s.shortcuts["myAction"] = "Mod+J";
  s.storeSchema = 0;
  s.historyLimit = 4294967295u;
  auto from_file = settings::from_json(settings::to_json_object(s));
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_EQ(*from_file, s);
  auto from_page = settings::from_json(json::parse(settings::to_page_text(s)));
  ASSERT_TRUE(from_page);
  EXPECT_EQ(*from_page, s);
}

// A missing key does not always mean the fresh-install value. Four fields differ, so that an older
// file can be told from a new install: storeSchema is 0 instead of 2, repairEnabled is empty, and
// dictationEnabled and featuresDefaultApplied are false.
TEST(SettingsDecoding, EmptyObjectTakesTheKeyAbsentValues) {
  auto s = settings::from_json(json::object());
  ASSERT_TRUE(s);
  Settings expected = Settings::defaults();
  expected.storeSchema = 0;
  expected.repairEnabled.reset();
  expected.dictationEnabled = false;
  expected.featuresDefaultApplied = false;
  EXPECT_EQ(*s, expected);
  // An empty array is a record with no positions filled, so it must give the same result as an
  // empty object.
  EXPECT_EQ(*settings::from_json(json::array()), expected);
}

// One row of the decoding table. A row that succeeds without a warning must log nothing; a row
// that fails without one leaves the log unchecked.
struct Case {
  const char* name;
  const char* input;
  bool ok;
  std::function<void(const Settings&)> check;  // when ok
  const char* warning = nullptr;                // the one WARN line expected, if any
  const char* error_names = nullptr;            // text the failure must name
};

// The rows separate two kinds of bad value. An unknown word for a choice keeps the record, logs
// one warning and takes the default, while a value of the wrong JSON type fails the whole record
// and names the key. Whole numbers must be written as integers: 400.0 and 4e2 are refused though
// both equal 400. The upper limit is exact: 4294967295 passes and 4294967296 fails.
TEST(SettingsDecoding, ValuesByTheReadingRules) {
  const std::vector<Case> cases = {
      {"capital Dark theme", R"({"theme":"Dark"})", true,
       [](const Settings& s) { EXPECT_EQ(s.theme, settings::Theme::system); },
       R"(settings.json: unrecognised theme "Dark"; using the default)"},
      {"numeric theme", R"({"theme":5})", false, nullptr, nullptr, "theme"},
      {"null theme", R"({"theme":null})", false, nullptr, nullptr, "theme"},
      {"repairTier full", R"({"repairTier":"full"})", true,
       [](const Settings& s) { EXPECT_EQ(s.repairTier, settings::RepairTier::refined); }},
      {"repairTier standard", R"({"repairTier":"standard"})", true,
       [](const Settings& s) { EXPECT_EQ(s.repairTier, settings::RepairTier::faithful); }},
      {"repairTier unknown", R"({"repairTier":"max"})", true,
       [](const Settings& s) { EXPECT_EQ(s.repairTier, settings::RepairTier::faithful); },
       R"(settings.json: unrecognised repairTier "max"; using the default)"},
      {"whenHidden unknown", R"({"whenHidden":"dock"})", true,
       [](const Settings& s) { EXPECT_EQ(s.whenHidden, settings::WhenHidden::pill); },
       R"(settings.json: unrecognised whenHidden "dock"; using the default)"},
      {"pill colour unknown", R"({"pillColor":"red"})", true,
       [](const Settings& s) { EXPECT_EQ(s.pillColor, settings::PillColor::default_); },
       R"(settings.json: unrecognised pill colour "red"; using the default)"},
      {"dialect unknown", R"({"dialect":"scottish"})", true,
       [](const Settings& s) { EXPECT_EQ(s.dialect, settings::Dialect::american); },
       R"(settings.json: unrecognised dialect "scottish"; using the default)"},
      {"writing language unknown", R"({"writingLanguage":"pt"})", true,
       [](const Settings& s) { EXPECT_EQ(s.writingLanguage, settings::WritingLanguage::en); },
       R"(settings.json: unrecognised writing language "pt"; using the default)"},
      {"escaped value in warning", R"({"theme":"a\"b"})", true, nullptr,
       R"(settings.json: unrecognised theme "a\"b"; using the default)"},
      {"appLanguage pt-BR", R"({"appLanguage":"pt-BR"})", true,
       [](const Settings& s) { EXPECT_EQ(s.appLanguage, "pt-BR"); }},
      {"appLanguage pt", R"({"appLanguage":"pt"})", true,
       [](const Settings& s) { EXPECT_EQ(s.appLanguage, "system"); },
       R"(settings.json: unrecognised appLanguage "pt"; following the system)"},
      {"appLanguage null", R"({"appLanguage":null})", false, nullptr, nullptr, "appLanguage"},
      {"writingHelp null", R"({"writingHelp":null})", true,
       [](const Settings& s) { EXPECT_FALSE(s.writingHelp); }},
      {"writingHelp unknown", R"({"writingHelp":"all"})", true,
       [](const Settings& s) { EXPECT_FALSE(s.writingHelp); },
       R"(settings.json: unrecognised legacy writingHelp "all"; treating as absent)"},
      {"writingHelp rules", R"({"writingHelp":"rules"})", true,
       [](const Settings& s) { EXPECT_EQ(s.writingHelp, settings::LegacyWritingHelp::rules); }},
      {"dictationLanguage any", R"({"dictationLanguage":"german"})", true,
       [](const Settings& s) { EXPECT_EQ(s.dictationLanguage, settings::DictationLanguage::english); }},
      {"dictationLanguage null", R"({"dictationLanguage":null})", false, nullptr, nullptr, "dictationLanguage"},
      {"negative days", R"({"archiveAfterDays":-1})", false, nullptr, nullptr, "archiveAfterDays"},
      {"fraction dwell", R"({"hoverDwellMs":400.0})", false, nullptr, nullptr, "hoverDwellMs"},
      {"exponent dwell", R"({"hoverDwellMs":4e2})", false, nullptr, nullptr, "hoverDwellMs"},
      {"past u32", R"({"hoverDwellMs":4294967296})", false, nullptr, nullptr, "hoverDwellMs"},
      {"largest u32", R"({"hoverDwellMs":4294967295})", true,
       [](const Settings& s) { EXPECT_EQ(s.hoverDwellMs, 4294967295u); }},
      {"boolean null", R"({"showCopy":null})", false, nullptr, nullptr, "showCopy"},
      {"boolean as number", R"({"showCopy":1})", false, nullptr, nullptr, "showCopy"},
      {"notesFolder null", R"({"notesFolder":null})", true, [](const Settings& s) { EXPECT_FALSE(s.notesFolder); }},
      {"notesFolder number", R"({"notesFolder":3})", false, nullptr, nullptr, "notesFolder"},
      {"dictationDevice null", R"({"dictationDevice":null})", false, nullptr, nullptr, "dictationDevice"},
      {"repairEnabled null", R"({"repairEnabled":null})", true,
       [](const Settings& s) { EXPECT_FALSE(s.repairEnabled); }},
      {"unknown key and readFailed", R"({"colourOfSky":[1,2],"readFailed":true,"readRetryable":"x"})", true,
       [](const Settings& s) {
         // The input says true for readFailed and gives text for readRetryable. Both are ignored,
         // even the one with the wrong type, because these flags describe a read and are not taken
         // from the file's content.
         EXPECT_FALSE(s.readFailed);
         EXPECT_FALSE(s.readRetryable);
       }},
      {"shortcuts value not text", R"({"shortcuts":{"dictate":null}})", false, nullptr, nullptr, "dictate"},
      {"shortcuts null", R"({"shortcuts":null})", false, nullptr, nullptr, "shortcuts"},
      {"shortcuts kept as given", R"({"shortcuts":{"dictate":"","myAction":"Mod+J"}})", true,
       [](const Settings& s) {
         // Decoding leaves the map alone: an empty accelerator stays, an unfamiliar action stays,
         // and no default shortcuts are added. Adding them is the work of with_defaults_filled.
         EXPECT_EQ(s.shortcuts, (settings::Shortcuts{{"dictate", ""}, {"myAction", "Mod+J"}}));
       }},
      {"benchmark without version", R"({"localRepairBenchmark":{"gpu":"g","tokensPerSecond":3,"secondsPerParagraph":2.5,"usable":true,"other":1}})",
       true, [](const Settings& s) {
         // ASSERT leaves this lambda when the optional is empty, so the lines below never
         // dereference nothing.
         ASSERT_TRUE(s.localRepairBenchmark);
         // version is the one benchmark key left out here, and it reads as 0. A missing usable
         // fails the record in the next row, so the benchmark's keys are not all optional.
         EXPECT_EQ(s.localRepairBenchmark->version, 0u);
         // An integer is accepted where a float is expected, though the reverse is refused for
         // whole-number settings.
         EXPECT_EQ(s.localRepairBenchmark->tokensPerSecond, 3.0f);
       }},
      {"benchmark without usable", R"({"localRepairBenchmark":{"gpu":"g","tokensPerSecond":3,"secondsPerParagraph":2}})",
       false, nullptr, nullptr, "usable"},
      {"benchmark as array", R"({"localRepairBenchmark":["g",1,2,false,7]})", true,
       [](const Settings& s) {
         // A benchmark may also be an array read by position: gpu, tokensPerSecond,
         // secondsPerParagraph, usable, version. The three-element array in the next row ends
         // before usable and fails.
         ASSERT_TRUE(s.localRepairBenchmark);
         EXPECT_EQ(s.localRepairBenchmark->version, 7u);
       }},
      {"benchmark short array", R"({"localRepairBenchmark":["g",1,2]})", false, nullptr, nullptr,
       "localRepairBenchmark"},
      {"benchmark past float range", R"({"localRepairBenchmark":{"gpu":"g","tokensPerSecond":1e300,"secondsPerParagraph":2,"usable":true}})",
       false, nullptr, nullptr, "tokensPerSecond"},
      {"two failures name the first by byte order", R"({"zeta":1,"theme":5,"alwaysOnTop":"yes"})", false, nullptr,
       nullptr, "alwaysOnTop"},
      {"not a record", R"(null)", false, nullptr, nullptr, "Settings"},
      {"string is not a record", R"("x")", false, nullptr, nullptr, "Settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each row, made before decoding, so the lines counted below come from this
    // input alone.
    settings_test::LogCapture log;
    auto decoded = settings::from_json(json::parse(c.input));
    // ASSERT stops the test at the first mismatch, since the lines below read either the value or
    // the error and need the outcome to be known. The message asks for the error only when there
    // is one.
    ASSERT_EQ(decoded.has_value(), c.ok) << (decoded ? "" : decoded.error());
    // The row with the escaped quote has no check, as only its warning matters.
    if (c.ok && c.check) c.check(*decoded);
    if (!c.ok && c.error_names) {
      // Looks for the key inside the message, so the rest of the wording may change. With several
      // failures the first key in sorted order is named: alwaysOnTop comes before theme, whatever
      // their order in the text.
      EXPECT_NE(decoded.error().find(c.error_names), std::string::npos) << decoded.error();
    }
    const auto lines = log.lines();
    if (c.warning) {
      // Exactly one line must be logged, and the ASSERT also guards the lines[0] lookups that
      // follow.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].message, c.warning);
      EXPECT_EQ(lines[0].level, logging::Level::warn);
      EXPECT_EQ(lines[0].target, "murrelet_lib::settings");
    } else if (c.ok) {
      // lines[0] is evaluated only when the expectation fails, and then the list has at least one
      // entry.
      EXPECT_TRUE(lines.empty()) << lines[0].message;
    }
  }
}

// An array fills the fields in declaration order, the same order as the page form: position 0 is
// shortcuts, 1 is archiveAfterDays, 2 is hoverToExpand.
TEST(SettingsDecoding, ArraysArePositional) {
  // Only element: an empty shortcuts map; the rest key-absent.
  auto one = settings::from_json(json::parse(R"([{}])"));
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->shortcuts.empty());
  EXPECT_EQ(one->archiveAfterDays, 30u);
  // Positions past the end of the array take the key-absent value, here 0, and not the
  // fresh-install 2.
  EXPECT_EQ(one->storeSchema, 0u);

  json full = json::array();
  full.push_back(json::object());
  full.push_back(7);       // archiveAfterDays
  full.push_back(true);    // hoverToExpand
  auto partial = settings::from_json(full);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->archiveAfterDays, 7u);
  EXPECT_TRUE(partial->hoverToExpand);

  json long_array = json::array();
  for (int i = 0; i < 46; ++i) long_array.push_back(nullptr);
  EXPECT_FALSE(settings::from_json(long_array));

  // The text lands in position 1, archiveAfterDays, which needs a number. A wrong type fails the
  // record here just as it does under a key.
  json wrong = json::array({json::object(), "thirty"});
  EXPECT_FALSE(settings::from_json(wrong));
}

// Each row decodes an older file and then fills it. Without featuresDefaultApplied, repair and
// dictation are switched on. With it, an empty repairEnabled is settled from writingHelp: "off"
// turns repair and grammar off, "rules" leaves only grammar on, "repair" leaves only repair on. A
// repairEnabled that is present wins, and writingHelp then changes nothing, as the last row shows.
TEST(SettingsDefaults, FillingCompletesOlderFiles) {
  struct Fill {
    const char* input;
    std::optional<bool> repair;
    bool grammar;
    bool dictation;
  };
  const std::vector<Fill> cases = {
      {R"({})", true, true, true},
      {R"({"writingHelp":"rules","featuresDefaultApplied":true})", false, true, false},
      {R"({"writingHelp":"rules"})", true, true, true},
      {R"({"writingHelp":"off","featuresDefaultApplied":true})", false, false, false},
      {R"({"writingHelp":"repair","featuresDefaultApplied":true,"grammarEnabled":true})", true, false, false},
      {R"({"featuresDefaultApplied":true})", false, true, false},
      {R"({"repairEnabled":false,"writingHelp":"repair","featuresDefaultApplied":true})", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto decoded = settings::from_json(json::parse(c.input));
    ASSERT_TRUE(decoded);
    auto filled = Settings::with_defaults_filled(*decoded);
    EXPECT_EQ(filled.repairEnabled, c.repair);
    EXPECT_EQ(filled.grammarEnabled, c.grammar);
    EXPECT_EQ(filled.dictationEnabled, c.dictation);
    // The flag is set in every outcome, so a later fill does not switch on again what the user has
    // since turned off.
    EXPECT_TRUE(filled.featuresDefaultApplied);
  }

  auto shortcuts = settings::from_json(json::parse(R"({"shortcuts":{"dictate":"","myAction":"Mod+J"}})"));
  auto filled = Settings::with_defaults_filled(*shortcuts);
  // The 11 default shortcuts plus myAction make 12. dictate is already among the defaults, so it
  // adds no entry.
  EXPECT_EQ(filled.shortcuts.size(), 12u);
  // An empty accelerator counts as a choice, so filling must not put the default back.
  EXPECT_EQ(filled.shortcuts["dictate"], "");
  EXPECT_EQ(filled.shortcuts["myAction"], "Mod+J");
  EXPECT_EQ(filled.shortcuts["toggleWindow"], "CommandOrControl+Shift+Space");
}

}  // namespace
