/*
 * Pins down History's index code: the text measures, the form of history.json, writing through a
 * render cache, lookups and retention. The plain tests hand a small index or text to one function
 * and compare the result with a literal answer. The cache tests instead change one index step by
 * step and compare the cached text with `write_index`, whose own form is held to a literal. Each
 * of them keeps one cache through all its steps, since stale text can show up only when an earlier
 * write is there to copy from. The retention tests pass `now` in as a fixed string.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "store/history.h"

namespace {

using namespace store::history;

// Words are runs between white space, which includes the Unicode kinds. Characters are code
// points, neither bytes nor letters as a reader sees them, so the two spellings of an accented e
// give 1 and 2.
TEST(HistoryText, Measures) {
  EXPECT_EQ(word_count("a  b\tc\n"), 3u);
  EXPECT_EQ(word_count(""), 0u);
  EXPECT_EQ(word_count(" \n\xC2\xA0\xE2\x80\x83"), 0u);  // no-break and em spaces
  EXPECT_EQ(word_count("one\xC2\xA0two"), 2u);
  EXPECT_EQ(char_count("\xC3\xA9"), 1u);    // é as one code point
  EXPECT_EQ(char_count("e\xCC\x81"), 2u);   // e + combining accent
  EXPECT_EQ(char_count("\xF0\x9F\x98\x80"), 1u);
}

TEST(HistoryText, Preview) {
  // Blank lines are skipped before lines are counted, and the kept ones are trimmed. Here "first"
  // and "second" fill the two places and "third" is dropped.
  EXPECT_EQ(preview_of("\n  \n   first  \nsecond\nthird"), "first\nsecond");
  EXPECT_EQ(preview_of("one line"), "one line");
  EXPECT_EQ(preview_of(""), "");
  EXPECT_EQ(preview_of(" \n\t\n"), "");
  // A carriage return before the line end must not survive into the preview.
  EXPECT_EQ(preview_of("a\r\nb\r\n"), "a\nb");
  // A long line is cut at 80 characters with no ellipsis added; a line of exactly 80 is kept
  // whole.
  const std::string hundred(100, 'x');
  EXPECT_EQ(preview_of(hundred), std::string(80, 'x'));
  EXPECT_EQ(preview_of(std::string(80, 'y')), std::string(80, 'y'));
  // Each of these letters takes two bytes, so the expected cut holds 160. A limit counted in bytes
  // would leave 40 letters, or split one in two if the limit were odd.
  std::string greek;
  for (int i = 0; i < 90; ++i) greek += "\xCE\xB1";
  std::string cut;
  for (int i = 0; i < 80; ++i) cut += "\xCE\xB1";
  EXPECT_EQ(preview_of(greek), cut);
}

TEST(HistoryIndexJson, ReadsDefaultsAndRefusesBadValues) {
  // No key is required: an empty object reads as an index of the current version without rows.
  auto empty = read_index("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->version, 2u);
  EXPECT_TRUE(empty->entries.empty());

  // Unknown keys ("colour", "extra") are passed over, a null label means the same as no label, and
  // missing flags read as false. The files map accepts a repeated id, unlike the fields of a row.
  auto rows = read_index(R"({"entries":[{"id":"a","label":null,"colour":"red"},{"id":"b","label":"L"}],
                             "files":{"a":{"name":"a.md","len":3,"modified":1700000000123456789},
                                      "a":{"name":"x.md"}}, "extra": [1,2]})");
  ASSERT_TRUE(rows);
  EXPECT_FALSE(rows->entries[0].label);
  EXPECT_FALSE(rows->entries[0].unread);
  EXPECT_FALSE(rows->entries[0].dictated);
  EXPECT_EQ(rows->entries[1].label, "L");
  EXPECT_EQ(rows->files.at("a").name, "x.md");  // a repeated id keeps its last stamp

  // One bad value refuses the whole index. 4294967296 is one above the largest 32-bit count; null
  // is accepted for a label but not for `pinned`; text after the closing brace and a top-level
  // array are refused too.
  for (const char* bad : {R"({"entries":[{"words":-1}]})", R"({"entries":[{"words":1.5}]})",
                          R"({"entries":[{"words":4294967296}]})", R"({"entries":[{"id":"a","id":"b"}]})",
                          R"({"entries":[{"pinned":null}]})", R"({"version":2,"version":2})", R"({} x)",
                          R"({"files":{"a":{"modified":-3}}})", "[]"}) {
    EXPECT_FALSE(read_index(bad)) << bad;
  }
  // The wording of the error is part of what is tested, not just the failure.
  auto dup = read_index(R"({"entries":[{"id":"a","id":"b"}]})");
  EXPECT_EQ(dup.error(), "duplicate field `id`");
}

TEST(HistoryIndexJson, WritesExactForm) {
  HistoryIndex index;
  // An empty `entries` is still written, while empty `unlinked` and `files` are left out
  // altogether.
  EXPECT_EQ(write_index(index), "{\n  \"version\": 2,\n  \"entries\": []\n}");

  HistoryEntryMeta row;
  row.id = "a";
  row.created_at = "2024-01-01T00:00:00Z";
  row.last_seen_at = "2024-01-02T00:00:00Z";
  row.words = 2;
  row.chars = 9;
  // Quotes and the line break must come out escaped, but the two bytes of the accented letter are
  // written as they are.
  row.preview = "say \"hi\"\n\xC3\xA9";
  row.unread = true;
  index.entries.push_back(row);
  index.unlinked = {"gone"};
  // Gives 18446744073709551615007, too large for 64 bits, so both the writer and the reader must
  // carry the stamp's full 128-bit width.
  const unsigned __int128 big = static_cast<unsigned __int128>(18446744073709551615ull) * 1000 + 7;
  index.files["a"] = FileStamp{"a.md", 12, big, {"mood: calm"}};
  // Added after "a" but written before it, because the map is ordered by id. Its empty `other` is
  // omitted from the text.
  index.files["0"] = FileStamp{"0.md", 1, 1700000000123456789ull, {}};
  const std::string text = write_index(index);
  EXPECT_EQ(text,
            "{\n  \"version\": 2,\n  \"entries\": [\n    {\n      \"id\": \"a\",\n"
            "      \"created_at\": \"2024-01-01T00:00:00Z\",\n      \"last_seen_at\": \"2024-01-02T00:00:00Z\",\n"
            "      \"words\": 2,\n      \"chars\": 9,\n      \"pinned\": false,\n"
            "      \"preview\": \"say \\\"hi\\\"\\n\xC3\xA9\",\n      \"dictated\": false,\n      \"label\": null,\n"
            "      \"unread\": true\n    }\n  ],\n  \"unlinked\": [\n    \"gone\"\n  ],\n  \"files\": {\n"
            "    \"0\": {\n      \"name\": \"0.md\",\n      \"len\": 1,\n      \"modified\": 1700000000123456789\n    },\n"
            "    \"a\": {\n      \"name\": \"a.md\",\n      \"len\": 12,\n      \"modified\": 18446744073709551615007,\n"
            "      \"other\": [\n        \"mood: calm\"\n      ]\n    }\n  }\n}");
  // Reading the text back must lose nothing, and writing that result must give the same bytes
  // again.
  auto back = read_index(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries, index.entries);
  EXPECT_EQ(back->unlinked, index.unlinked);
  EXPECT_EQ(back->files, index.files);
  EXPECT_EQ(write_index(*back), text);
}

// A small index for the render-cache tests: rows n0..n11 with their stamps.
HistoryEntryMeta cache_row(std::string id, std::uint32_t words) {
  HistoryEntryMeta meta;
  meta.id = std::move(id);
  meta.created_at = "2024-01-01T00:00:00Z";
  meta.last_seen_at = "2024-01-01T00:00:00Z";
  meta.words = words;
  meta.preview = "p";
  return meta;
}

// Rows stand in numeric order but stamps in byte order, where n10 and n11 come before n2. A row
// and its stamp therefore lie at different positions in their lists.
HistoryIndex twelve_rows() {
  HistoryIndex index;
  for (int i = 0; i < 12; ++i) {
    const std::string id = "n" + std::to_string(i);
    index.entries.push_back(cache_row(id, i));
    index.files[id] = FileStamp{id + ".md", static_cast<std::uint64_t>(i), 100u + i, {}};
  }
  return index;
}

// Writing through the render cache must give exactly the plain text after
// any sequence of changes: rows changed, added, removed, moved, and emptied.
TEST(HistoryIndexJson, CachedWritingMatchesPlainWriting) {
  HistoryIndex index = twelve_rows();
  RenderCache cache;
  std::string out;
  // Goes through `write_index_into` with no list of changed ids, so the cache has to find the
  // changes by comparing values itself.
  auto check = [&](const char* step) {
    write_index_into(out, index, cache);
    EXPECT_EQ(out, write_index(index)) << step;
  };
  check("first");
  check("unchanged");
  index.entries[3].words = 99;
  index.files["n3"].len = 77;
  check("one row and its stamp changed");
  index.entries.insert(index.entries.begin(), cache_row("new", 1));
  index.files["new"] = FileStamp{"new.md", 1, 1, {"mood: calm"}};
  check("a row added in front");
  // With "new" in front, positions 5 and 6 hold n4 and n5, the ids whose stamps are erased next.
  index.entries.erase(index.entries.begin() + 5, index.entries.begin() + 7);
  index.files.erase("n4");
  index.files.erase("n5");
  check("rows removed");
  // Brings n9, n10 and n11 to the front, ahead of "new", so that long runs of rows are no longer
  // where the last write left them.
  std::rotate(index.entries.begin(), index.entries.begin() + 8, index.entries.end());
  check("rows moved");
  // The second row, n10, is overwritten with a copy of n9. The id now occurs twice among the rows,
  // and n10 keeps a stamp without a row.
  index.entries[0] = cache_row(index.entries[0].id, 5);
  index.entries[1] = index.entries[0];
  check("a repeated id");
  index.entries.clear();
  index.files.clear();
  check("emptied");
  // The cache has just rendered an empty index, so nothing from the earlier n0 may be relied on.
  index.entries.push_back(cache_row("n0", 0));
  index.files["n0"] = FileStamp{"n0.md", 0, 100, {}};
  check("filled again");
}

// Told which ids changed, cached writing copies every other row and stamp
// unread, and must still give exactly the plain text.
TEST(HistoryIndexJson, CountedWritingMatchesPlainWriting) {
  HistoryIndex index = twelve_rows();
  RenderCache cache;
  auto check = [&](const char* step, const std::vector<std::string>& touched) {
    EXPECT_EQ(write_index_cached(index, cache, &touched), write_index(index)) << step;
  };
  // The first write passes no list: a list of changes means something only against an index this
  // cache has already rendered.
  EXPECT_EQ(write_index_cached(index, cache), write_index(index));
  check("nothing changed", {});
  index.entries[3].words = 99;
  index.files["n3"].len = 77;
  check("one row and its stamp changed", {"n3"});
  index.entries.insert(index.entries.begin(), cache_row("new", 1));
  index.files["new"] = FileStamp{"new.md", 1, 1, {"mood: calm"}};
  check("a row added in front", {"new"});
  index.entries.erase(index.entries.begin() + 5, index.entries.begin() + 7);
  index.files.erase("n4");
  index.files.erase("n5");
  check("rows removed", {"n4", "n5"});
  auto moved = std::find_if(index.entries.begin(), index.entries.end(), [](const auto& r) { return r.id == "n9"; });
  // Copied before the erase, which invalidates `moved`.
  HistoryEntryMeta promoted = *moved;
  index.entries.erase(moved);
  promoted.last_seen_at = "2024-02-01T00:00:00Z";
  index.entries.insert(index.entries.begin(), promoted);
  check("a row moved to the front", {"n9"});
  // The last row is n11. Its id is read again for the list after "middle" is inserted, which
  // leaves it last.
  index.entries.back().words = 1234;
  index.entries.insert(index.entries.begin() + 2, cache_row("middle", 2));
  index.files["middle"] = FileStamp{"middle.md", 2, 2, {}};
  check("a row changed at the end and one added in the middle", {index.entries.back().id, "middle"});
  index.files["unlisted"] = FileStamp{"unlisted.md", 3, 3, {}};
  check("a stamp without a row", {"unlisted"});
  // Dropped on purpose without being named: the text must lose the stamp even though the list is
  // empty.
  index.files.erase("unlisted");
  check("a stamp gone without being named", {});
  // Here the row goes first and its stamp stays, so the two lists must be able to change in
  // different writes.
  index.unlinked.push_back("n8");
  index.entries.erase(std::find_if(index.entries.begin(), index.entries.end(), [](const auto& r) { return r.id == "n8"; }));
  check("a row removed while its file waits to go", {"n8"});
  index.unlinked.clear();
  index.files.erase("n8");
  check("its stamp gone after", {"n8"});
  index.entries.clear();
  index.files.clear();
  // The list still names n8, whose row and stamp were already gone before this step.
  check("emptied", {"n0", "n1", "n2", "n3", "n6", "n7", "n8", "n9", "n10", "n11", "new"});
}

// Counted writes keep their text as pieces of earlier writes and join them
// now and then: a long run of the changes commits make, each checked against
// the plain text, crosses many joins and copies stretches that span pieces.
TEST(HistoryIndexJson, ManyCountedWritesMatchPlainWriting) {
  HistoryIndex index = twelve_rows();
  RenderCache cache;
  EXPECT_EQ(write_index_cached(index, cache), write_index(index));
  // A fixed seed makes every run take the same steps, so a failing step number can be reproduced.
  // Unsigned arithmetic wraps by definition, and the low 8 bits are shifted out because they
  // repeat soonest in a generator of this kind.
  std::uint32_t seed = 7;
  auto draw = [&](std::size_t below) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::size_t>((seed >> 8) % below);
  };
  for (int step = 0; step < 600; ++step) {
    std::vector<std::string> touched;
    switch (draw(4)) {
      case 0: {  // a commit: a new row in front, its stamp anywhere in id order
        const std::string id = "m" + std::to_string(draw(100000));
        // A drawn id already in use changes nothing, and the step then checks a write with an
        // empty list.
        if (index.files.contains(id)) break;
        index.entries.insert(index.entries.begin(), cache_row(id, static_cast<std::uint32_t>(step)));
        index.files[id] = FileStamp{id + ".md", static_cast<std::uint64_t>(step), 1u, {}};
        touched.push_back(id);
        break;
      }
      case 1: {  // a repeat: a row moved to the front
        // Position 0 can be drawn as well; the row then stays in place and at most its time
        // changes.
        const std::size_t at = draw(index.entries.size());
        HistoryEntryMeta row = index.entries[at];
        index.entries.erase(index.entries.begin() + static_cast<std::ptrdiff_t>(at));
        row.last_seen_at = "2024-03-01T00:00:00Z";
        index.entries.insert(index.entries.begin(), row);
        touched.push_back(row.id);
        break;
      }
      case 2: {  // a row and its stamp changed in place
        auto& row = index.entries[draw(index.entries.size())];
        row.words += 1;
        index.files[row.id].len += 1;
        touched.push_back(row.id);
        break;
      }
      default: {  // a row removed, while others remain
        // Removal needs at least 8 rows, so 7 always remain and `draw` is never asked to divide by
        // zero.
        if (index.entries.size() < 8) break;
        const std::size_t at = draw(index.entries.size());
        // The id is noted first, since erasing the row would leave nothing to read it from.
        touched.push_back(index.entries[at].id);
        index.files.erase(index.entries[at].id);
        index.entries.erase(index.entries.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      }
    }
    // Stops at the first mismatch, because the following steps build on the same cache.
    ASSERT_EQ(write_index_cached(index, cache, &touched), write_index(index)) << "step " << step;
  }
}

TEST(HistoryIndexOps, FindAndIdNamed) {
  HistoryIndex index;
  index.entries.push_back({.id = "a"});
  EXPECT_FALSE(index.find("zz"));
  EXPECT_TRUE(index.find("a"));
  // Stored under "b" first, yet "a" is the expected answer: when two ids share a file name, the
  // first in id order wins.
  index.files["b"] = FileStamp{"same.md", 0, 0, {}};
  index.files["a"] = FileStamp{"same.md", 0, 0, {}};
  EXPECT_EQ(index.id_named("same.md"), "a");
  EXPECT_FALSE(index.id_named("other.md"));
}

// Limits are given as count, keep_days, forever, off; forever wins even when off is set too.
// Pinned rows use up places but are not taken: with a count of 3 and two pinned rows, one place is
// left for "a", so "c" and "b" go. With three pinned rows and a count of 2 there is no place for
// "a" at all. The ids come out last row first.
TEST(Retention, Selection) {
  // The rows share one time, equal to `now`, so age cannot influence these results.
  auto rows_of = [](std::vector<std::pair<const char*, bool>> spec, const char* seen = "2024-01-10T00:00:00Z") {
    std::vector<HistoryEntryMeta> rows;
    for (auto [id, pinned] : spec) rows.push_back({.id = id, .last_seen_at = seen, .pinned = pinned});
    return rows;
  };
  const char* now = "2024-01-10T00:00:00Z";
  using V = std::vector<std::string>;
  // forever and off: nothing
  EXPECT_EQ(doomed(rows_of({{"a", false}}), {0, 0, true, true}, now, {}), V{});
  // off removes every unpinned row, last first
  EXPECT_EQ(doomed(rows_of({{"a", false}, {"p", true}, {"b", false}, {"q", true}, {"c", false}}), {100, 0, false, true},
                   now, {}),
            (V{"c", "b", "a"}));
  // count 3 of 5, the last two pinned
  EXPECT_EQ(doomed(rows_of({{"a", false}, {"b", false}, {"c", false}, {"p", true}, {"q", true}}), {3, 0, false, false},
                   now, {}),
            (V{"c", "b"}));
  // count 2 with 3 pinned and 1 unpinned
  EXPECT_EQ(doomed(rows_of({{"p", true}, {"a", false}, {"q", true}, {"r", true}}), {2, 0, false, false}, now, {}),
            V{"a"});
  // protected ids are never taken
  EXPECT_EQ(doomed(rows_of({{"new", false}, {"a", false}, {"b", false}}), {1, 0, false, false}, now, {"new", "b"}),
            V{"a"});
}

// A limit in days sets the count aside: a count of 1 would take more than "older". One day back
// from 2024-01-31 is 2024-01-30T00:00:00Z, so "day", exactly on the edge, stays and "older", one
// second earlier than the edge, goes. Pinned rows and rows with an unreadable time stay.
TEST(Retention, ByAge) {
  std::vector<HistoryEntryMeta> rows{
      {.id = "newest", .last_seen_at = "2024-01-31T00:00:00Z"},
      {.id = "day", .last_seen_at = "2024-01-30T00:00:00Z"},
      {.id = "older", .last_seen_at = "2024-01-29T23:59:59Z"},
      {.id = "pinned", .last_seen_at = "2020-01-01T00:00:00Z", .pinned = true},
      {.id = "unreadable", .last_seen_at = "yesterday"},
  };
  using V = std::vector<std::string>;
  // History last used a month ago: age counts from that use.
  EXPECT_EQ(doomed(rows, {1, 1, false, false}, "2024-03-01T00:00:00Z", {}), V{"older"});
  // Clock set back: age counts from now.
  EXPECT_EQ(doomed(rows, {1, 1, false, false}, "2024-01-30T23:59:59Z", {}), V{});
  EXPECT_EQ(doomed(rows, {1, 1, false, false}, "2024-01-31T00:00:00Z", {}), V{"older"});
  // Without a readable `now` no row is taken, not even an old one.
  EXPECT_EQ(doomed(rows, {1, 1, false, false}, "not a time", {}), V{});
  // The newest time comes only from unprotected rows.
  EXPECT_EQ(doomed(rows, {1, 1, false, false}, "2024-03-01T00:00:00Z", {"newest"}), V{});
}

TEST(Retention, IdsSince) {
  std::vector<HistoryEntryMeta> rows{
      {.id = "a", .last_seen_at = "2024-01-02T00:00:00Z"},
      {.id = "p", .last_seen_at = "2024-01-03T00:00:00Z", .pinned = true},
      {.id = "b", .last_seen_at = "2024-01-01T00:00:00Z"},
      {.id = "bad", .last_seen_at = "?"},
  };
  using V = std::vector<std::string>;
  // With no bound, unpinned rows are returned in row order, including the one whose time cannot be
  // read. With a bound that row drops out, and the pinned one is left out in both cases.
  EXPECT_EQ(ids_since(rows, std::nullopt), (V{"a", "b", "bad"}));
  EXPECT_EQ(ids_since(rows, 1704153600), V{"a"});  // 2024-01-02T00:00:00Z included
}

}  // namespace
