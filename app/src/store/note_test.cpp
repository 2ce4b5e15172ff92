/*
 * Checks the note format by exact bytes and field values: which texts have a header block, how
 * quoted values decode, what a rendered header looks like and which bytes a merge may touch. Most
 * rules are rows of a case table run in a loop. Rendered and merged texts go back through parse,
 * so writing and reading are held to the same rules. Some inputs are fixture files under the
 * directory named by MURRELET_STORE_FIXTURES.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "store/note.h"

namespace {

using store::note::Header;
using store::note::merge;
using store::note::parse;
using store::note::render;
using store::note::unquote;

// Binary mode keeps carriage returns as they are, which the byte comparisons need. A file that
// cannot be opened reads as an empty string, not an error.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(MURRELET_STORE_FIXTURES) + "/notes/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only the line ending is cut before a line is compared with three dashes, so a space on either
// side makes the text all body. Without a block, the body is the text less any byte-order mark.
// The last of several equal keys wins: `id: a` then `id:` leaves an empty id.
TEST(NoteParse, HeadersAndBodies) {
  struct Case {
    std::string text;
    const char* id;  // nullptr: no header
    std::string body;
  } cases[] = {
      {"---\nid: a\n---\nhello\n", "a", "hello\n"},
      {"---\r\nid: a\r\n---\r\nhello\r\n", "a", "hello\r\n"},
      {"\xEF\xBB\xBF---\nid: a\n---\nhello", "a", "hello"},
      {"\xEF\xBB\xBFplain", nullptr, "plain"},
      {"---\nid: a\n---", "a", ""},
      {"---", nullptr, "---"},
      {"---\n", nullptr, "---\n"},
      // A block is the header whatever it holds: another tool's, without an id, too.
      {"---\n---\n", "", ""},
      {"---\nname: x\n---\nbody", "", "body"},
      {"---\r\ntags: [x]\r\naliases: []\r\n---\r\nbody", "", "body"},
      {"--- \nid: a\n---\n", nullptr, "--- \nid: a\n---\n"},
      {" ---\nid: a\n---\n", nullptr, " ---\nid: a\n---\n"},
      {"---\nid: a\nno closing line", nullptr, "---\nid: a\nno closing line"},
      {"---\nid: \"\"\n---\nx", "", "x"},
      {"---\nid: a\nid:\n---\nx", "", "x"},
      {"", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    if (c.id) {
      ASSERT_TRUE(parsed.header) << c.text;
      EXPECT_EQ(parsed.header->id, c.id);
    } else {
      EXPECT_FALSE(parsed.header) << c.text;
    }
    EXPECT_EQ(parsed.body, c.body) << c.text;
  }
}

TEST(NoteParse, HeaderLines) {
  // The key is everything before the first colon, compared exactly, while the value is trimmed. So
  // `id:abc` sets the id, but `id :x` and the capitalised `Pinned` count as unknown lines.
  auto parsed = parse(
      "---\nid:abc\nid :x\nPinned: true\npinned: true\npinned: false\ndictated:   true\nname: 'It''s here'\n\n"
      "colour: blue\ncreated: 2024-01-01T00:00:00Z\nseen: \"2024-01-02T00:00:00Z\"\n---\nbody");
  ASSERT_TRUE(parsed.header);
  const Header& h = *parsed.header;
  EXPECT_EQ(h.id, "abc");
  EXPECT_FALSE(h.pinned);
  EXPECT_TRUE(h.dictated);
  EXPECT_EQ(h.label, "It's here");
  EXPECT_EQ(h.created, "2024-01-01T00:00:00Z");
  EXPECT_EQ(h.seen, "2024-01-02T00:00:00Z");
  // Unknown lines keep their order, and the blank line, having no colon, is kept as an empty
  // string.
  EXPECT_EQ(h.other, (std::vector<std::string>{"id :x", "Pinned: true", "", "colour: blue"}));
}

TEST(NoteParse, SixtyFourLinesAtMost) {
  // `lines` counts what stands between the dash lines, the id included: block(3) holds the id, `x:
  // 1` and `x: 2`.
  auto block = [](int lines) {
    std::string t = "---\nid: a\n";
    for (int i = 1; i < lines; ++i) t += "x: " + std::to_string(i) + "\n";
    return t + "---\nbody";
  };
  // After 64 header lines the closing line is still accepted, as it is tested before the limit. A
  // 65th header line in its place ends the search, and the whole text becomes the body.
  EXPECT_TRUE(parse(block(64)).header);
  EXPECT_FALSE(parse(block(65)).header);
  EXPECT_EQ(parse(block(65)).body, block(65));
}

// The inside of `'''` is one quote without a partner, so it stays; a single `'` is too short to be
// a quoted pair. A double-quoted value that is not one complete JSON string comes back raw, quotes
// included.
TEST(NoteUnquote, Values) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"'It''s here'", "It's here"},
      {"'''", "'"},
      {"\"a\\tb\"", "a\tb"},
      {"\"\\u00e9\"", "\xC3\xA9"},
      {"\"open", "\"open"},
      {"\"a\" trailing", "\"a\" trailing"},
      {"\"\\ud800\"", "\"\\ud800\""},
      {"plain 'x'", "plain 'x'"},
      {"'", "'"},
  };
  for (const auto& c : cases) EXPECT_EQ(unquote(c.in), c.out) << c.in;
  EXPECT_FALSE(parse("---\nid: a\nname:\n---\n").header->label);
}

TEST(NoteRender, LayoutAndRoundTrip) {
  Header plain{"a", "2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z", std::nullopt, false, false, {}};
  EXPECT_EQ(render(plain, "body"), "---\nid: a\ncreated: 2024-01-01T00:00:00Z\nseen: 2024-01-02T00:00:00Z\n---\nbody");

  // The newline in the label has to be escaped, or it would split the header line in two. The
  // empty string in `other` must survive as a blank line.
  Header full{"b", "c", "s", std::string("say \"hi\"\nnow\x01\\"), true, true, {"colour: blue", ""}};
  const std::string text = render(full, "line\r\nno end");
  EXPECT_EQ(text,
            "---\nid: b\ncreated: c\nseen: s\npinned: true\nname: \"say \\\"hi\\\"\\nnow\\u0001\\\\\"\n"
            "dictated: true\ncolour: blue\n\n---\nline\r\nno end");
  auto back = parse(text);
  ASSERT_TRUE(back.header);
  EXPECT_EQ(*back.header, full);
  EXPECT_EQ(back.body, "line\r\nno end");

  // The id and both times are written even when empty, leaving a space after the colon.
  Header empty_times{"c", "", "", std::nullopt, false, false, {}};
  EXPECT_EQ(render(empty_times, ""), "---\nid: c\ncreated: \nseen: \n---\n");
}

// Parsed values are compared, not bytes: render uses its own key order, quoting and plain
// newlines, so the header text may change while its meaning stays.
TEST(NoteFixtures, RealFilesRoundTrip) {
  for (const char* name : {"with-header.md", "crlf.md", "hand-written.md"}) {
    const std::string text = fixture(name);
    ASSERT_FALSE(text.empty()) << name;
    auto parsed = parse(text);
    ASSERT_TRUE(parsed.header) << name;
    auto again = parse(render(*parsed.header, parsed.body));
    EXPECT_EQ(*again.header, *parsed.header) << name;
    EXPECT_EQ(again.body, parsed.body) << name;
  }
  auto plain = parse(fixture("shopping.md"));
  EXPECT_FALSE(plain.header);
  EXPECT_EQ(plain.body, fixture("shopping.md"));
}

// A change writes only the keys it is about into the file as it stands.
TEST(NoteMerge, OnlyTheChangedKeysMove) {
  // merge acts on the difference between `before` and `after`, not on what the file holds. The
  // first case's file has another `created` than this header, yet keeps it because both headers
  // agree on that key.
  const Header note{"a", "2021-05-01T10:00:00Z", "2021-05-01T10:00:00Z", std::nullopt, false, false, {}};
  auto with = [&](auto change) {
    Header h = note;
    change(h);
    return h;
  };
  const Header pinned = with([](Header& h) { h.pinned = true; });
  const Header named = with([](Header& h) { h.label = "It's \"mine\""; });
  const Header seen_now = with([](Header& h) { h.seen = "2026-01-02T03:04:05Z"; });
  const std::string bom = "\xEF\xBB\xBF";
  // A block of 64 lines, the most a header may have.
  auto full_block = [](const std::string& last) {
    // 63 numbered lines plus `last` make 64, so `last` must be one line with its own newline.
    std::string t = "---\n";
    for (int i = 1; i < 64; ++i) t += "k" + std::to_string(i) + ": v\n";
    return t + last + "---\nbody";
  };
  struct Case {
    const char* what;
    std::string file;
    Header before, after;
    std::optional<std::string> body;
    std::string expected;
  } cases[] = {
      {"another tool's block, CRLF: the pin goes before the closing line in its line ending",
       "---\r\ntags: [x]\r\ncreated: 2021-05-01T10:00\r\naliases: []\r\n---\r\nbody\r\n", note, pinned,
       std::nullopt, "---\r\ntags: [x]\r\ncreated: 2021-05-01T10:00\r\naliases: []\r\npinned: true\r\n---\r\nbody\r\n"},
      {"the BOM and quoted values stay",
       bom + "---\nid: \"a\"\ncreated: '2021-05-01T10:00:00Z'\n---\nx", note, named, std::nullopt,
       bom + "---\nid: \"a\"\ncreated: '2021-05-01T10:00:00Z'\nname: \"It's \\\"mine\\\"\"\n---\nx"},
      {"a wrong-typed value is set in place, unknown keys kept",
       "---\nid: a\npinned: yes\ncolour: teal\n---\nx", note, pinned, std::nullopt,
       "---\nid: a\npinned: true\ncolour: teal\n---\nx"},
      {"a key given twice: the first takes the value, the others go",
       "---\nid: a\nname: one\r\nx: 1\nname: two\n---\n", with([](Header& h) { h.label = "one"; }), named,
       std::nullopt, "---\nid: a\nname: \"It's \\\"mine\\\"\"\r\nx: 1\n---\n"},
      {"unpinning removes the line", "---\nid: a\npinned: true\n---\nx", pinned, note, std::nullopt,
       "---\nid: a\n---\nx"},
      {"a commit into it: the date-only created stays, seen and body change",
       "---\nid: a\ncreated: 2021-05-01\n---\nold", note, seen_now, std::string("old and more"),
       "---\nid: a\ncreated: 2021-05-01\nseen: 2026-01-02T03:04:05Z\n---\nold and more"},
      {"a closing line at the very end keeps ending the file", "---\ntags: [x]\n---", note, pinned, std::nullopt,
       "---\ntags: [x]\npinned: true\n---"},
      {"a closing line at the very end, then a body", "---\ntags: [x]\n---", note, seen_now, std::string("new"),
       "---\ntags: [x]\nseen: 2026-01-02T03:04:05Z\n---\nnew"},
      {"a note without a block gets one, in its line ending", "Shopping\r\neggs\r\n", note, pinned, std::nullopt,
       "---\r\npinned: true\r\n---\r\nShopping\r\neggs\r\n"},
      {"a BOM before a note without a block stays first", bom + "plain", note, pinned, std::nullopt,
       bom + "---\npinned: true\n---\nplain"},
      {"nothing to set and no block: the file as it is", "plain\n", pinned, note, std::nullopt, "plain\n"},
      {"a value set in place in a full block", full_block("pinned: no\n"), note, pinned, std::nullopt,
       full_block("pinned: true\n")},
  };
  for (const auto& c : cases) {
    // A refused merge becomes a text that matches no expectation, so it shows up as an ordinary
    // mismatch.
    const std::string merged =
        merge(c.file, c.before, c.after, c.body ? std::optional<std::string_view>(*c.body) : std::nullopt)
            .value_or("(no room)");
    EXPECT_EQ(merged, c.expected) << c.what;
    // Still exactly one block: what follows it is the body, never another header.
    const auto parsed = parse(merged);
    // Unpinning a text without a block leaves merge no value to write, so that one case ends
    // without a header.
    ASSERT_TRUE(parsed.header || c.expected == "plain\n") << c.what;
    if (parsed.header) {
      // Other fields may differ from `after`, since merge adds no unchanged key: the first case's
      // file has no id line.
      EXPECT_EQ(parsed.header->pinned, c.after.pinned) << c.what;
      EXPECT_EQ(parsed.header->label, c.after.label) << c.what;
    }
    if (c.body) EXPECT_EQ(parsed.body, *c.body) << c.what;
  }
  // A key the full block lacks has no room: the file is never made one whose header reads as text.
  EXPECT_FALSE(merge(full_block("x: y\n"), note, pinned, std::nullopt));
}

}  // namespace
