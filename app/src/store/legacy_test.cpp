/*
 * Checks the reading of older manifests from literal JSON, then the gathering of pad texts from a
 * temporary data directory. The second test passes the pads it has read straight to gather, so it
 * covers both steps together.
 */
#include <gtest/gtest.h>

#include "store/legacy.h"
#include "test_support.h"

namespace {

using namespace store::legacy;
using store_test::TempDir;
using store_test::write_file;

// Covers the defaults, the tolerated input and the refused input.
TEST(LegacyManifest, Reading) {
  auto empty = read_manifest("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->version, 1u);
  EXPECT_FALSE(empty->active_pad_id);
  EXPECT_TRUE(empty->pads.empty());

  auto one = read_manifest(R"({"pads": [{}]})");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->pads.size(), 1u);
  EXPECT_EQ(one->pads[0].id, "");
  EXPECT_EQ(one->pads[0].state, LegacyPadState::open);

  // "colour" is not a known key and must not make the read fail.
  auto trashed = read_manifest(R"({"version": 3, "pads": [{"id": "a", "state": "trashed", "colour": "red"}]})");
  ASSERT_TRUE(trashed);
  EXPECT_EQ(state_folder(trashed->pads[0].state), "trash");

  auto archived = read_manifest(R"({"pads": [{"id": "a", "archived_at": null}]})");
  ASSERT_TRUE(archived);
  EXPECT_FALSE(archived->pads[0].archived_at);

  // In order: an unknown state, a repeated key, a null id, a negative order, a byte order mark and
  // text after the value.
  for (const char* bad : {R"({"pads": [{"id": "a", "state": "deleted"}]})", R"({"pads": [{"id": "a", "id": "b"}]})",
                          R"({"pads": [{"id": null}]})", R"({"pads": [{"order": -1}]})",
                          "\xEF\xBB\xBF{}", R"({} trailing)"}) {
    EXPECT_FALSE(read_manifest(bad)) << bad;
  }
  EXPECT_EQ(read_manifest(R"({"pads": [{"state": "deleted"}]})").error(),
            "unknown variant `deleted`, expected one of `open`, `archived`, `trashed`");
}

// The five pads are checked by index, so this also relies on gather keeping the manifest's order.
TEST(LegacyManifest, Gathering) {
  TempDir dir;
  write_file(dir.path() / "pads" / "a.md", "open pad");
  write_file(dir.path() / "trash" / "b.md", "trashed pad");
  write_file(dir.path() / "pads" / ".md", "pad without id");
  // "../secret" under "pads" would lead to this file, so its text must not turn up in the last
  // pad.
  write_file(dir.path() / "secret.md", "outside the pad folders");
  auto manifest = read_manifest(R"({"pads": [{"id": "a"}, {"id": "missing"}, {"id": "b", "state": "trashed"},
                                              {}, {"id": "../secret"}]})");
  ASSERT_TRUE(manifest);
  auto pads = store::migration::gather(dir.path(), manifest->pads);
  ASSERT_EQ(pads.size(), 5u);
  EXPECT_EQ(pads[0].text, "open pad");
  EXPECT_EQ(pads[1].text, "");  // missing file: empty text, in its place
  EXPECT_TRUE(pads[1].converted);
  EXPECT_EQ(pads[2].text, "trashed pad");
  EXPECT_EQ(pads[3].text, "pad without id");
  EXPECT_EQ(pads[4].text, "");  // an id that is not a plain name never reads outside
  EXPECT_FALSE(pads[4].converted);
}

}  // namespace
