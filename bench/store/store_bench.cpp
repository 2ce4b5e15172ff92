// Times the note store's main operations on a History of many note files.
//
//   store_bench [note files, default 10000] [folder to use, default a temporary one]
//
// "cold" means no history.json (every note file is read and the cache rebuilt);
// "warm" means history.json matches the files. Times are per operation.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/log.h"
#include "store/clock.h"
#include "store/store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void make_notes(const fs::path& history, std::size_t from, std::size_t to) {
  fs::create_directories(history);
  for (std::size_t i = from; i < to; ++i) {
    const std::string id = "2024-01-01T00-00-00-" + std::to_string(10000000 + i);
    const std::string seen = store::clock::to_rfc3339(1704067200 + static_cast<std::int64_t>(i));
    std::ofstream out(history / (id + ".md"), std::ios::binary);
    out << "---\nid: " << id << "\ncreated: " << seen << "\nseen: " << seen << "\n---\n"
        << "Note number " << i << "\nSome words to count and a line to preview.\n"
        << (i % 100 == 0 ? "needle\n" : "") << std::string(120, 'w') << "\n";
  }
}

struct Times {
  double total = 0;
  int count = 0;
  void add(double ms) {
    total += ms;
    ++count;
  }
  double per() const { return count ? total / count : 0; }
};

void report(const char* what, std::size_t notes, const Times& t) {
  std::printf("%-34s %6zu notes  %9.2f ms/op  (%d ops)\n", what, notes, t.per(), t.count);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  fs::path root;
  if (argc > 2) {
    root = argv[2];
    fs::create_directories(root);
  } else {
    std::string pattern = (fs::temp_directory_path() / "murrelet-store-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  logging::set_observer([](logging::Level, std::string_view, std::string_view) {});
  const fs::path notes = root / "notes", data = root / "data";
  const store::history::RetentionLimit keep_all{1000000, 0, false, false};
  const std::vector<std::string> none;

  // Commit cost as History grows (warm cache): it should stay nearly flat.
  std::vector<std::size_t> sizes;
  for (std::size_t s : {std::size_t{1000}, std::size_t{2500}, std::size_t{5000}, total})
    if (s <= total && (sizes.empty() || s > sizes.back())) sizes.push_back(s);
  std::size_t made = 0;
  std::shared_ptr<store::Store> store;
  long text_number = 0;
  for (std::size_t size : sizes) {
    make_notes(notes / "history", made, size);
    made = size;
    fs::remove(data / "history.json");
    auto opened = store::Store::open_in(notes, data);
    if (!opened) {
      std::fprintf(stderr, "cannot open: %s\n", opened.error().c_str());
      return 1;
    }
    store = *opened;

    Times cold_list;
    auto start = Clock::now();
    auto rows = store->try_list_entries();
    cold_list.add(ms_since(start));
    if (!rows) return 1;
    report("list, cold cache (rebuild + save)", rows->size(), cold_list);

    Times warm_list;
    for (int i = 0; i < 10; ++i) {
      start = Clock::now();
      auto again = store->try_list_entries();
      warm_list.add(ms_since(start));
    }
    report("list, warm cache", rows->size(), warm_list);

    Times commit;
    for (int i = 0; i < 20; ++i) {
      const std::string text = "Benchmark commit " + std::to_string(text_number++) + " with a few words";
      start = Clock::now();
      auto id = store->commit_text_with(text, keep_all, none, none, false);
      commit.add(ms_since(start));
      if (!id || !*id) return 1;
    }
    report("commit, warm cache", rows->size(), commit);
  }

  Times search_warm;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    auto hits = store->search_entries("needle");
    search_warm.add(ms_since(start));
    if (i == 0) std::printf("search found %zu entries\n", hits.size());
  }
  report("search, warm cache", made, search_warm);

  fs::remove(data / "history.json");
  Times search_cold;
  auto start = Clock::now();
  store->search_entries("needle");
  search_cold.add(ms_since(start));
  report("search, cold cache", made, search_cold);

  fs::remove(data / "history.json");
  Times commit_cold;
  start = Clock::now();
  (void)store->commit_text_with("one commit after the cache was lost", keep_all, none, none, false);
  commit_cold.add(ms_since(start));
  report("commit, cold cache", made, commit_cold);

  if (argc <= 2) fs::remove_all(root);
  return 0;
}
