/*
 * Checks how the catalogue is read and validated, first on the built-in text and then on a small
 * valid sample that later tests damage. sample builds the JSON, a text replacement or a change to
 * the tree breaks it, and rejection runs load_all_from and hands back the message it logged. That
 * message has to be caught through the logging observer into a shared list, because a failed load
 * returns nothing but empty lists. Expected messages are spelled out, so a change in wording or in
 * the order of the checks shows here.
 */
#include "models/catalogue.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "base/json.h"
#include "platform/log.h"

namespace models::catalogue {
namespace {

using nlohmann::ordered_json;

// A small catalogue of the tests' own: two speech models and a repair model.
ordered_json sample() {
  // Both URLs contain the revision, as check_url requires, and the digest is 64 lower-case hex
  // digits, so a file passes until a test changes it.
  auto file = [](const std::string& name, std::uint64_t bytes, const std::string& rev) {
    return ordered_json{{"filename", name},
                        {"bytes", bytes},
                        {"sha256", std::string(64, 'a')},
                        {"primaryUrl", "https://example.test/" + rev + "/" + name},
                        {"mirrorUrl", "https://mirror.test/x/resolve/" + rev + "/" + name}};
  };
  // Adds up the sizes itself, so totalBytes agrees with the files: 100 + 7 = 107 for speech-a.
  // There is no purpose key, which leaves the models as transcription models.
  auto model = [&](const std::string& id, const std::string& rev, std::vector<ordered_json> files) {
    std::uint64_t total = 0;
    for (const auto& f : files) total += f["bytes"].get<std::uint64_t>();
    return ordered_json{{"id", id},
                        {"displayName", id + " name"},
                        {"languages", {"en"}},
                        {"streaming", false},
                        {"revision", rev},
                        {"licence", "MIT"},
                        {"attribution", "Made by someone; converted by someone else."},
                        {"totalBytes", total},
                        {"files", files}};
  };
  ordered_json repair = model("fixer", "r3", {file("fixer.gguf", 500, "r3")});
  // Overrides the default purpose; without it repairModel below would name a transcription model
  // and the sample would be rejected.
  repair["purpose"] = "repair";
  return ordered_json{{"models",
                       {model("speech-a", "r1", {file("encoder.onnx", 100, "r1"), file("tokens.txt", 7, "r1")}),
                        model("speech-b", "r2", {file("model.onnx", 40, "r2")}), repair}},
                      {"languageModes", {{"english", "speech-a"}}},
                      {"repairModel", "fixer"}};
}

// Shared with observe, which has no other way to hand its messages to rejection. Read and change
// it under logged_lock.
std::vector<std::string> logged;
std::mutex logged_lock;
void observe(logging::Level level, std::string_view target, std::string_view message) {
  // Lets through the catalogue's own errors alone. The target must equal kLogTarget in the code
  // under test; if they drift apart nothing is collected and a rejected catalogue looks as if it
  // had loaded.
  if (level != logging::Level::error || target != "murrelet_lib::models::catalogue") return;
  std::lock_guard lock(logged_lock);
  logged.emplace_back(message);
}

// The first rejection of load_all_from for the text, or "" when it loads.
std::string rejection(const std::string& text) {
  {
    // The inner scope frees the lock before load_all_from runs. observe takes the same mutex while
    // the load is logging, so holding it here would deadlock.
    std::lock_guard lock(logged_lock);
    logged.clear();
  }
  logging::set_observer(observe);
  auto loaded = load_all_from(text);
  // Taken off before the result is read, so later log lines do not reach the list.
  logging::set_observer(nullptr);
  std::lock_guard lock(logged_lock);
  if (logged.empty()) return "";
  // A rejection must be one message and two empty lists: neither a second complaint nor a partly
  // loaded catalogue is accepted.
  EXPECT_EQ(logged.size(), 1u);
  EXPECT_TRUE(loaded.models.empty());
  EXPECT_TRUE(loaded.language_modes.empty());
  return logged.front();
}

// Pins the shipped data, so a change to the built-in catalogue means changing the ids, sizes and
// digest here too.
TEST(Catalogue, TheBuiltInCataloguePassesEveryCheck) {
  auto loaded = load_all();
  // Fatal, because the models at index 2 and 3 are used further down.
  ASSERT_EQ(loaded.models.size(), 5u);
  std::vector<std::pair<std::string, std::uint64_t>> ids;
  for (const auto& m : loaded.models) {
    ids.emplace_back(m.id, m.total_bytes);
    EXPECT_FALSE(m.streaming);
    for (const auto& f : m.files) {
      // validate asks neither for https nor for the file name at the end of a URL, so the built-in
      // entries are held to that here.
      EXPECT_TRUE(f.primary_url.ends_with("/" + f.filename));
      EXPECT_TRUE(f.mirror_url.ends_with("/" + f.filename));
      EXPECT_TRUE(f.primary_url.starts_with("https://"));
      EXPECT_TRUE(f.mirror_url.starts_with("https://"));
    }
  }
  EXPECT_EQ(ids, (std::vector<std::pair<std::string, std::uint64_t>>{
                     {"parakeet-unified-0.6b-int8-en", 663043117},
                     {"parakeet-tdt-0.6b-v2-int8-en", 661190513},
                     {"parakeet-tdt-0.6b-v3-int8", 670478772},
                     {"moonshine-tiny-en-int8", 123967539},
                     {"qwen3-4b-instruct-2507-q4km", 2497281120}}));
  // Index 2 is parakeet-tdt-0.6b-v3-int8 and index 3 is moonshine-tiny-en-int8, as the list above
  // fixes the order.
  EXPECT_EQ(loaded.models[2].languages.size(), 25u);
  EXPECT_EQ(loaded.models[3].files.size(), 5u);
  EXPECT_EQ(loaded.language_modes, (LanguageModes{{"english", "parakeet-unified-0.6b-int8-en"}}));
  // Reads the built-in text afresh and does not depend on the lists loaded above.
  auto repair = repair_model();
  ASSERT_TRUE(repair);
  EXPECT_EQ(repair->id, "qwen3-4b-instruct-2507-q4km");
  EXPECT_EQ(repair->purpose, ModelPurpose::repair);
  EXPECT_EQ(repair->files.at(0).sha256, "3605803b982cb64aead44f6c1b2ae36e3acdb41d8e46c8a94c6533bc4c67e597");
}

TEST(Catalogue, ReadsTheSampleAndIgnoresUnknownKeys) {
  auto text = sample();
  // The three unknown keys sit at the three levels: the catalogue, a model and a file.
  text["extra"] = 1;
  text["models"][0]["colour"] = "blue";
  text["models"][0]["files"][0]["mode"] = 7;
  auto read_back = read(text.dump(2));
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(read_back->models.size(), 3u);
  // The first model has no purpose key and gets the default; the third states repair.
  EXPECT_EQ(read_back->models[0].purpose, ModelPurpose::transcription);
  EXPECT_EQ(read_back->models[2].purpose, ModelPurpose::repair);
  EXPECT_EQ(read_back->models[0].files[1].bytes, 7u);
  EXPECT_EQ(read_back->repair_model, "fixer");
  // Reading checks shape alone, so the same text is also sent through the full load.
  EXPECT_EQ(rejection(text.dump()), "");
}

// Breaks the sample's text rather than its tree, because a duplicate key or trailing text cannot
// be expressed in a tree.
TEST(Catalogue, UnreadableTextsAreRejectedWholeWithThePlace) {
  const std::string good = sample().dump(2);
  // Changes the first match alone, so a streaming or size fault lands in speech-a. The patterns
  // depend on the spacing of dump(2) and on ordered_json keeping the keys in order; a pattern that
  // no longer occurs is reported.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  ordered_json two_missing = sample();
  // Both keys are missing from one model, and the reader must name id, which comes first in its
  // own list of required fields.
  two_missing["models"][1].erase("licence");
  two_missing["models"][1].erase("id");
  const std::string without_licence_and_id = two_missing.dump(2);
  struct Case {
    std::string name;
    std::string text;
    std::string fault;  // what the reader's description begins with
  };
  // The null language pattern contains the line break and the eight spaces that dump(2) puts
  // before an array element at that depth.
  const std::vector<Case> cases = {
      {"duplicate key", replace("\"streaming\": false", "\"streaming\": false, \"streaming\": true"),
       "duplicate field `streaming` at line "},
      {"missing streaming", replace("\"streaming\": false,", ""), "missing field `streaming` at line "},
      {"missing models", R"({"languageModes": {}})", "missing field `models` at line 1 column "},
      {"first missing key in table order", without_licence_and_id, "missing field `id` at line "},
      {"string for bytes", replace("\"bytes\": 100", "\"bytes\": \"100\""),
       "invalid type: string \"100\", expected u64 at line "},
      {"negative bytes", replace("\"bytes\": 100", "\"bytes\": -1"), "invalid value: integer `-1`, expected u64"},
      {"fraction", replace("\"bytes\": 100", "\"bytes\": 1.5"), "invalid type: floating point `1.5`, expected u64"},
      {"unknown purpose", replace("\"purpose\": \"repair\"", "\"purpose\": \"Repair\""),
       "unknown variant `Repair`, expected `transcription` or `repair`"},
      {"null language", replace("\"languages\": [\n        \"en\"", "\"languages\": [\n        null"),
       "invalid type: null, expected a string"},
      {"trailing text", good + " x", "parse error at line "},
      {"not JSON", "{", "parse error at line 1, column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto models = parse(c.text);
    ASSERT_FALSE(models);
    // Compares the beginning, so that most cases need not fix the exact line and column.
    EXPECT_TRUE(models.error().starts_with("catalogue is not valid JSON: " + c.fault)) << models.error();
    EXPECT_FALSE(parse_language_modes(c.text));
    // The loader must log the same description that parse returns, with its own words in front.
    EXPECT_EQ(rejection(c.text), "model catalogue rejected: " + models.error());
    EXPECT_FALSE(repair_model_from(c.text));
  }
}

// Starts each case from a valid sample and breaks it. Where two rules are broken together, the
// expected message shows which one is checked first.
TEST(Catalogue, ValidationReportsTheFirstBrokenRule) {
  struct Case {
    std::string name;
    std::function<void(ordered_json&)> change;
    std::string message;  // "" when the catalogue stays valid
  };
  // The early cases follow the order of the rules in validate. The cases about modes and the
  // repair model come last, since load_all_from reaches those checks once the model list has
  // passed.
  const std::vector<Case> cases = {
      {"empty id", [](ordered_json& c) { c["models"][1]["id"] = ""; }, "a model entry has an empty id"},
      {"duplicate id", [](ordered_json& c) { c["models"][1]["id"] = "speech-a"; }, "duplicate model id: speech-a"},
      {"empty revision", [](ordered_json& c) { c["models"][1]["revision"] = ""; }, "speech-b: no pinned revision"},
      {"revision of spaces passes its own rule",
       [](ordered_json& c) { c["models"][1]["revision"] = "  "; },
       "speech-b/model.onnx: primary_url does not contain the pinned revision   "},
      {"no files",
       [](ordered_json& c) {
         // With no files the sum is 0, so the total is set to 0 as well and the missing files are
         // the one broken rule.
         c["models"][1]["files"] = ordered_json::array();
         c["models"][1]["totalBytes"] = 0;
       },
       "speech-b: no files"},
      {"licence of spaces", [](ordered_json& c) { c["models"][1]["licence"] = "  \t"; }, "speech-b: no licence recorded"},
      {"empty attribution", [](ordered_json& c) { c["models"][1]["attribution"] = " "; },
       "speech-b: no attribution recorded"},
      {"sizes do not add up, reported before the file rules",
       [](ordered_json& c) {
         // Two faults at once: the total is 1 where the files add up to 107, and a name is empty.
         // The sum must be the one reported.
         c["models"][0]["totalBytes"] = 1;
         c["models"][0]["files"][0]["filename"] = "";
       },
       "speech-a: totalBytes (1) does not match the sum of its files (107)"},
      {"empty filename", [](ordered_json& c) { c["models"][0]["files"][1]["filename"] = ""; },
       "speech-a: a file has an empty filename"},
      {"duplicate filename", [](ordered_json& c) { c["models"][0]["files"][1]["filename"] = "encoder.onnx"; },
       "speech-a: duplicate filename encoder.onnx"},
      {"names differing in case are distinct",
       [](ordered_json& c) { c["models"][0]["files"][1]["filename"] = "Encoder.onnx"; }, ""},
      {"zero bytes",
       [](ordered_json& c) {
         // The total has to follow. Left at 40 it would not match the new sum of 0, and the sum
         // rule would answer before the size rule.
         c["models"][1]["files"][0]["bytes"] = 0;
         c["models"][1]["totalBytes"] = 0;
       },
       "speech-b/model.onnx: zero byte size"},
      {"upper-case digest", [](ordered_json& c) { c["models"][1]["files"][0]["sha256"] = std::string(64, 'A'); },
       "speech-b/model.onnx: no hash, or not a lowercase hex sha256"},
      {"63 digits", [](ordered_json& c) { c["models"][1]["files"][0]["sha256"] = std::string(63, 'a'); },
       "speech-b/model.onnx: no hash, or not a lowercase hex sha256"},
      {"65 digits", [](ordered_json& c) { c["models"][1]["files"][0]["sha256"] = std::string(65, 'a'); },
       "speech-b/model.onnx: no hash, or not a lowercase hex sha256"},
      {"empty primary", [](ordered_json& c) { c["models"][1]["files"][0]["primaryUrl"] = ""; },
       "speech-b/model.onnx: primary_url is empty"},
      {"mirror without the revision", [](ordered_json& c) { c["models"][1]["files"][0]["mirrorUrl"] = "https://m/model.onnx"; },
       "speech-b/model.onnx: mirror_url does not contain the pinned revision r2"},
      {"revision anywhere in the URL", [](ordered_json& c) { c["models"][1]["files"][0]["mirrorUrl"] = "https://r2.m/model.onnx"; },
       ""},
      {"empty display name, no languages, streaming true",
       [](ordered_json& c) {
         // No rule covers these three fields, so odd values in them must still load.
         c["models"][1]["displayName"] = "";
         c["models"][1]["languages"] = ordered_json::array();
         c["models"][1]["streaming"] = true;
       },
       ""},
      {"mode names a missing model", [](ordered_json& c) { c["languageModes"]["english"] = "nope"; },
       "languageModes.english names \"nope\", which is not in the catalogue"},
      {"mode names the repair model", [](ordered_json& c) { c["languageModes"]["english"] = "fixer"; },
       "languageModes.english names \"fixer\", which is not a transcription model"},
      {"no english mode", [](ordered_json& c) { c["languageModes"] = {{"german", "speech-b"}}; },
       "languageModes is missing \"english\""},
      {"no language modes at all", [](ordered_json& c) { c.erase("languageModes"); },
       "languageModes is missing \"english\""},
      {"repair model missing", [](ordered_json& c) { c["repairModel"] = "gone"; },
       "repairModel names \"gone\", which is not in the catalogue"},
      {"repair model is a speech model", [](ordered_json& c) { c["repairModel"] = "speech-b"; },
       "repairModel names \"speech-b\", which is not a repair model"},
      {"no repair model", [](ordered_json& c) { c.erase("repairModel"); }, ""},
      {"null repair model", [](ordered_json& c) { c["repairModel"] = nullptr; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sample for each case, so changes do not add up.
    ordered_json text = sample();
    c.change(text);
    std::string message = rejection(text.dump());
    // An empty expected message means the changed catalogue has to load.
    if (c.message.empty()) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_EQ(message, "model catalogue rejected: " + c.message);
    }
  }
}

TEST(Catalogue, TheRepairModelOutlivesFaultsInTheLanguageModesOnly) {
  ordered_json text = sample();
  text.erase("languageModes");
  // The key is optional for the reader, so its absence gives an empty map and not an error. The
  // full load would refuse the same text for lacking an english mode.
  ASSERT_TRUE(parse_language_modes(text.dump()));
  EXPECT_TRUE(parse_language_modes(text.dump())->empty());
  auto repair = repair_model_from(text.dump());
  ASSERT_TRUE(repair);
  EXPECT_EQ(repair->id, "fixer");

  text = sample();
  text.erase("repairModel");
  // Without the key the catalogue is still valid, but there is no repair model to return.
  EXPECT_FALSE(repair_model_from(text.dump()));
  text = sample();
  // The fault is in a speech model, yet the repair model is lost too, because validate judges the
  // whole model list.
  text["models"][0]["licence"] = "";
  EXPECT_FALSE(repair_model_from(text.dump()));
}

TEST(Catalogue, ManifestsForIdsKeepTheirOrderAndSkipUnknownOnes) {
  auto models = *parse(sample().dump());
  // fixer stands last in the sample and first in this list, so the result shows that the order of
  // the ids counts and not that of the catalogue.
  auto picked = manifests_for(models, {"fixer", "nope", "speech-a"});
  // Two from three ids: the unknown one leaves no gap. Fatal, as both results are indexed next.
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].id, "fixer");
  EXPECT_EQ(picked[1].id, "speech-a");
}

}  // namespace
}  // namespace models::catalogue
