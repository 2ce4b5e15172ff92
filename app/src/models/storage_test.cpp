/*
 * Exercises model storage against real files: a test arranges a temporary data directory, calls
 * the storage functions and compares the returned state or the bytes left on disk. Most tests
 * share one model of two files, 20 and 5 bytes long, so the expected sizes are sums of those
 * numbers. Paths for the arranged files come from the storage functions themselves, and the last
 * test pins those paths to literals so that both sides cannot drift together.
 */
#include "models/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "models/test_support.h"
#include "base/json.h"

namespace models::storage {
namespace {

using nlohmann::ordered_json;
using testing::read_bytes;
using testing::write_bytes;

// The digests are filler and do not match any content written below, yet a matching manifest still
// gives a ready model. That works only while disk_state compares digests as text and does not hash
// the files.
catalogue::ModelManifest two_files() {
  return testing::model_of("m", {{"encoder.int8.onnx", 20, std::string(64, 'a'), "p/rev1", "m/rev1"},
                                 {"tokens.txt", 5, std::string(64, 'b'), "p/rev1", "m/rev1"}});
}

// Parsing into ordered_json keeps the keys in file order, so a case that changes one value leaves
// the rest of the layout as it was.
ordered_json manifest_json(const catalogue::ModelManifest& m) { return ordered_json::parse(manifest_text(m)); }

TEST(Storage, ManifestIsWrittenPrettyInDeclaredOrder) {
  testing::TempDir dir;
  auto m = two_files();
  ASSERT_TRUE(create_model_dir(dir.path, "m"));
  ASSERT_TRUE(write_manifest(dir.path, m));
  // Pins the exact bytes: two-space indent, keys in this order, no newline at the end, and no
  // sizes in total, languages or addresses.
  EXPECT_EQ(read_bytes(manifest_path(dir.path, "m")),
            "{\n"
            "  \"id\": \"m\",\n"
            "  \"revision\": \"rev1\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"filename\": \"encoder.int8.onnx\",\n"
            "      \"bytes\": 20,\n"
            "      \"sha256\": \"" + std::string(64, 'a') + "\"\n"
            "    },\n"
            "    {\n"
            "      \"filename\": \"tokens.txt\",\n"
            "      \"bytes\": 5,\n"
            "      \"sha256\": \"" + std::string(64, 'b') + "\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // The mask keeps only the permission bits; 0600 means that only the owner may read or write the
  // manifest.
  struct stat st{};
  ASSERT_EQ(::stat(manifest_path(dir.path, "m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Storage, DiskStateFollowsTheManifestAndTheFiles) {
  auto m = two_files();
  const std::string encoder(20, 'e'), tokens(5, 't');
  auto with_files = [&](const fs::path& data) {
    write_bytes(file_path(data, "m", "encoder.int8.onnx"), encoder);
    write_bytes(file_path(data, "m", "tokens.txt"), tokens);
  };
  // Builds a case that writes both files and then a manifest altered by `change`. The returned
  // lambda outlives this call, so it must copy the parameter `change`; the test's own locals last
  // until the loop ends and can be captured by reference.
  auto manifest_as = [&](std::function<void(ordered_json&)> change) {
    return [&, change](const fs::path& data) {
      with_files(data);
      ordered_json j = manifest_json(m);
      change(j);
      write_bytes(manifest_path(data, "m"), j.dump(2));
    };
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    DiskState expected;
  };
  // With both files complete the count stays 25 whatever the manifest says; only `ready` depends
  // on it. Swapped records and a foreign id still match, while a different revision, a surplus
  // record, a digest in the other letter case or a wrongly typed size does not.
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&) {}, {0, false}},
      {"matching manifest", manifest_as([](ordered_json&) {}), {25, true}},
      {"records in another order", manifest_as([](ordered_json& j) { std::swap(j["files"][0], j["files"][1]); }),
       {25, true}},
      {"another id", manifest_as([](ordered_json& j) { j["id"] = "other"; }), {25, true}},
      {"another revision", manifest_as([](ordered_json& j) { j["revision"] = "rev2"; }), {25, false}},
      {"an extra record",
       manifest_as([](ordered_json& j) { j["files"].push_back(j["files"][0]); }), {25, false}},
      {"upper-case digest",
       manifest_as([](ordered_json& j) { j["files"][0]["sha256"] = std::string(64, 'A'); }), {25, false}},
      {"no files key", manifest_as([](ordered_json& j) { j.erase("files"); }), {25, false}},
      {"bytes as text", manifest_as([](ordered_json& j) { j["files"][0]["bytes"] = "20"; }), {25, false}},
      {"manifest not JSON",
       [&](const fs::path& data) {
         with_files(data);
         write_bytes(manifest_path(data, "m"), "{nope");
       },
       {25, false}},
      // A manifest alone never makes a model ready: its files must still be there.
      {"files removed by hand",
       [&](const fs::path& data) {
         write_bytes(file_path(data, "m", "tokens.txt"), tokens);
         // ASSERT_TRUE needs a function returning void, which this lambda is. A failure leaves
         // only the lambda, so the comparison in the loop still runs.
         ASSERT_TRUE(write_manifest(data, m));
       },
       {5, false}},
      {"final file one byte short with a part of 10",
       [&](const fs::path& data) {
         // A final file of the wrong size counts for nothing: its 19 bytes are ignored and the 10
         // of the part are taken, and with tokens.txt absent the sum is 10.
         write_bytes(file_path(data, "m", "encoder.int8.onnx"), std::string(19, 'e'));
         write_bytes(part_path(data, "m", "encoder.int8.onnx"), std::string(10, 'e'));
       },
       {10, false}},
      {"oversized part counts as the file's size",
       [&](const fs::path& data) { write_bytes(part_path(data, "m", "encoder.int8.onnx"), std::string(30, 'e')); },
       {20, false}},
      {"complete files without a manifest",
       [&](const fs::path& data) { with_files(data); }, {25, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, since files left by the previous one would be counted too.
    testing::TempDir dir;
    c.arrange(dir.path);
    EXPECT_EQ(disk_state(dir.path, m), c.expected);
  }
}

TEST(Storage, FailedChecksAreCountedAndCleared) {
  testing::TempDir dir;
  EXPECT_EQ(corrupt_attempts(dir.path, "m", "encoder.int8.onnx"), 0u);
  // No create_model_dir call comes first, so recording has to work when the model's directory does
  // not exist yet.
  EXPECT_EQ(record_corrupt_attempt(dir.path, "m", "encoder.int8.onnx").value(), 1u);
  EXPECT_EQ(record_corrupt_attempt(dir.path, "m", "encoder.int8.onnx").value(), 2u);
  EXPECT_EQ(read_bytes(corrupt_attempts_path(dir.path, "m")), "{\n  \"encoder.int8.onnx\": 2\n}");
  EXPECT_EQ(corrupt_attempts(dir.path, "m", "encoder.int8.onnx"), 2u);
  clear_corrupt_attempts(dir.path, "m", "encoder.int8.onnx");
  // Clearing the last entry leaves an empty object behind instead of removing the file.
  EXPECT_EQ(read_bytes(corrupt_attempts_path(dir.path, "m")), "{}");

  testing::TempDir fresh;
  // Clearing where nothing was recorded must not create the file.
  clear_corrupt_attempts(fresh.path, "m", "never.bin");
  EXPECT_FALSE(fs::exists(corrupt_attempts_path(fresh.path, "m")));

  // A record that cannot be read counts as empty and is rewritten from there.
  for (const char* bad : {"not json", "[]", "{\"a\": -1}", "{\"a\": 4294967296}"}) {
    // Covers text that does not parse, a value that is not an object, a negative count, and
    // 4294967296, which is one more than a 32-bit count can hold.
    write_bytes(corrupt_attempts_path(fresh.path, "m"), bad);
    EXPECT_TRUE(read_corrupt_attempts(fresh.path, "m").empty()) << bad;
  }
  // The last bad record is still on disk here. Counting starts again at 1 and the unusable "a"
  // entry is gone from the rewritten file.
  EXPECT_EQ(record_corrupt_attempt(fresh.path, "m", "b").value(), 1u);
  EXPECT_EQ(read_corrupt_attempts(fresh.path, "m"), (CorruptAttempts{{"b", 1}}));
}

TEST(Storage, DeletingRemovesEverythingAndAMissingModelIsFine) {
  testing::TempDir dir;
  auto m = two_files();
  write_bytes(file_path(dir.path, "m", "encoder.int8.onnx"), "x");
  write_bytes(part_path(dir.path, "m", "tokens.txt"), "y");
  write_bytes(corrupt_attempts_path(dir.path, "m"), "{}");
  // A nested directory shows that removal is recursive and not limited to the names storage itself
  // writes.
  write_bytes(model_dir(dir.path, "m") / "sub" / "deep.bin", "z");
  ASSERT_TRUE(write_manifest(dir.path, m));
  write_bytes(model_dir(dir.path, "other") / "keep.bin", "k");
  ASSERT_TRUE(delete_model(dir.path, "m"));
  EXPECT_FALSE(fs::exists(model_dir(dir.path, "m")));
  EXPECT_TRUE(fs::exists(model_dir(dir.path, "other") / "keep.bin"));
  // The second removal finds no model directory, and the next line not even a data directory; both
  // count as success.
  EXPECT_TRUE(delete_model(dir.path, "m"));
  EXPECT_TRUE(delete_model(dir.path / "nowhere", "m"));
}

TEST(Storage, FreeSpaceAndPaths) {
  testing::TempDir dir;
  auto free = free_space(dir.path);
  ASSERT_TRUE(free) << free.error();
  EXPECT_GT(*free, 0u);
  // A path that does not exist is an error; the free space of its nearest existing parent is not
  // reported instead.
  EXPECT_FALSE(free_space(dir.path / "missing" / "deeper"));
  // The explicit length 8 keeps the NUL inside the path. Cut at the NUL it would name another
  // path, so it has to be refused.
  EXPECT_FALSE(free_space(fs::path(std::string("/tmp/a\0b", 8))));
  EXPECT_EQ(file_path("/d", "m", "f.onnx"), fs::path("/d/models/m/f.onnx"));
  EXPECT_EQ(part_path("/d", "m", "f.onnx"), fs::path("/d/models/m/f.onnx.part"));
  EXPECT_EQ(manifest_path("/d", "m"), fs::path("/d/models/m/manifest.json"));
  EXPECT_EQ(corrupt_attempts_path("/d", "m"), fs::path("/d/models/m/corrupt-attempts.json"));
}

}  // namespace
}  // namespace models::storage
