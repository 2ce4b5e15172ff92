/*
 * Exercises the packed page's lookup and decompression, first on a small catalogue compressed at
 * run time, then on the page embedded in the program. The fixture owns the blob and the entry
 * table, and its catalogue only views them, so a test can damage an entry and read again. The
 * rules for request URIs and MIME types are checked from tables of cases, with the failing input
 * printed. The last test reads every embedded file twice, because a read of the embedded page also
 * drops its mapped pages.
 */
#include "platform/assets.h"
#include "platform/embedded.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/config.h"

namespace shell::assets {
namespace {

std::vector<std::uint8_t> brotli(const std::string& raw) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  // Goes in as the buffer's capacity and comes back as the packed length, to which the buffer is
  // then cut.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const std::uint8_t*>(raw.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A two-file catalogue laid out the way the embed tool lays it out.
struct Fixture {
  // The catalogue holds spans over this and `entries`, so the fixture must outlive it, and a later
  // `add` may move the storage under a catalogue already made.
  std::vector<std::uint8_t> blob;
  std::vector<Entry> entries;
  Fixture() {
    add("/index.html", "<!doctype html><div id=\"root\"></div>");
    add("/assets/app-x1.js", std::string(5000, 'a') + "console.log(1)");
  }
  void add(const char* path, const std::string& raw) {
    auto packed = brotli(raw);
    // The offset is the blob's size before the bytes are appended: 0 for the first file, the first
    // file's packed size for the second. The path pointer is kept as given, which suits the string
    // literals used here.
    entries.push_back({path, blob.size(), packed.size(), raw.size()});
    blob.insert(blob.end(), packed.begin(), packed.end());
  }
  Catalog catalog() const { return Catalog(entries, blob); }
};

TEST(Assets, ReadsAndDecompressesByPath) {
  Fixture f;
  auto index = f.catalog().read("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(std::string(index->bytes.begin(), index->bytes.end()), "<!doctype html><div id=\"root\"></div>");
  EXPECT_EQ(index->mime, "text/html");
  auto script = f.catalog().read("/assets/app-x1.js");
  ASSERT_TRUE(script);
  // 5000 times "a" plus the 14 characters of "console.log(1)".
  EXPECT_EQ(script->bytes.size(), 5014u);
  EXPECT_EQ(script->mime, "text/javascript");
  EXPECT_EQ(f.catalog().read("/assets/missing.js").error(), LookupError::not_found);
}

TEST(Assets, DamagedEntriesAreReportedNotServed) {
  Fixture f;
  // Decompression itself still succeeds, with 5014 bytes in a buffer of 5015; the comparison with
  // `raw_size` afterwards is what fails.
  f.entries[1].raw_size += 1;  // the stored size no longer matches
  EXPECT_EQ(f.catalog().read("/assets/app-x1.js").error(), LookupError::corrupt);
  // An offset equal to the blob's size passes the first bound; the size of 10 then exceeds the 0
  // bytes left.
  f.entries[0].offset = f.blob.size();  // points past the blob
  f.entries[0].size = 10;
  EXPECT_EQ(f.catalog().read("/index.html").error(), LookupError::corrupt);
}

// The escaped dots show that segments are checked after decoding, and "localhostevil" that the
// origin must end where the host does.
TEST(Assets, RequestPaths) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"murrelet://localhost/", "/index.html"},
      {"murrelet://localhost", "/index.html"},
      {"murrelet://localhost/index.html?x=1#top", "/index.html"},
      {"murrelet://localhost/assets/a%20b.js", "/assets/a b.js"},
      {"murrelet://localhost/assets/../secret", std::nullopt},
      {"murrelet://localhost/assets/%2e%2e/secret", std::nullopt},
      {"murrelet://localhost/./index.html", std::nullopt},
      {"murrelet://localhost/a%00b", std::nullopt},
      {"murrelet://localhost/a%zz", std::nullopt},
      {"murrelet://localhost/a%2", std::nullopt},
      {"murrelet://localhost/a\\b", std::nullopt},
      {"murrelet://localhostevil/index.html", std::nullopt},
      {"murrelet://other/index.html", std::nullopt},
      {"https://localhost/index.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(request_path(c.uri), c.path) << c.uri;
}

// In "/dir.v2/noext" the last dot comes before the last slash, so it belongs to the folder and
// gives no extension.
TEST(Assets, MimeTypesByExtension) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/index.html", "text/html"},         {"/assets/a.JS", "text/javascript"},
      {"/assets/a.css", "text/css"},        {"/assets/h.wasm", "application/wasm"},
      {"/favicon.svg", "image/svg+xml"},    {"/assets/f.woff2", "font/woff2"},
      {"/assets/x.json", "application/json"}, {"/assets/noext", "application/octet-stream"},
      {"/dir.v2/noext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_for(c.path), c.mime) << c.path;
}

TEST(Assets, EmbeddedPageHasAnEntryDocument) {
  const auto& page = embedded();
  ASSERT_GT(page.size(), 0u);
  auto index = page.read("/index.html");
  ASSERT_TRUE(index);
  std::string html(index->bytes.begin(), index->bytes.end());
  EXPECT_NE(html.find("id=\"root\""), std::string::npos);
  // The document's icon is one of the embedded files.
  EXPECT_NE(html.find("<link rel=\"icon\" type=\"image/svg+xml\" href=\"/favicon.svg\""), std::string::npos);
  auto icon = page.read("/favicon.svg");
  ASSERT_TRUE(icon);
  EXPECT_TRUE(std::string(icon->bytes.begin(), icon->bytes.end()).starts_with("<svg"));
}

// Reading a file gives its packed pages back to the kernel: every later read,
// of it and of its neighbours in the blob, still finds the same bytes.
TEST(Assets, EmbeddedFilesReadTheSameEveryTime) {
  const auto& page = embedded();
  std::vector<std::vector<std::uint8_t>> first;
  for (const auto& entry : embedded::page_entries()) {
    auto read = page.read(entry.path);
    ASSERT_TRUE(read) << entry.path;
    first.push_back(std::move(read->bytes));
  }
  // Both loops walk the same table in the same order, so the index pairs each file with its first
  // reading.
  std::size_t i = 0;
  for (const auto& entry : embedded::page_entries()) {
    auto again = page.read(entry.path);
    ASSERT_TRUE(again) << entry.path;
    EXPECT_EQ(again->bytes, first[i++]) << entry.path;
  }
}

}  // namespace
}  // namespace shell::assets
