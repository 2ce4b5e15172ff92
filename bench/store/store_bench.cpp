// Times the note store's main operations on a History of many note files.
//
//   store_bench [note files, default 10000] [folder to use, default a temporary one]
//   store_bench --scaling [commits per size, default 40] [folder to use]
//
// "cold" means no history.json (every note file is read and the cache rebuilt);
// "warm" means history.json matches the files. Times are per operation.
// --scaling times only warm commits, on 1,000 and on 10,000 note files, and
// prints them side by side with their ratio: 10 would mean commits grow in line
// with History size, 1 that they do not grow at all.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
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

std::string fmt_text(int round, int i) {
  return "Scaling commit " + std::to_string(round) + "-" + std::to_string(i) + " with a few words";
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

fs::path make_root(int argc, char** argv, int folder_arg) {
  if (argc > folder_arg) {
    fs::path root = argv[folder_arg];
    fs::create_directories(root);
    return root;
  }
  std::string pattern = (fs::temp_directory_path() / "murrelet-store-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

// Warm commit time (ms per commit, median of rounds) on a fresh History of `size` note files.
std::optional<double> warm_commit_ms(const fs::path& root, std::size_t size, int commits) {
  const fs::path notes = root / "notes", data = root / "data";
  make_notes(notes / "history", 0, size);
  auto opened = store::Store::open_in(notes, data);
  if (!opened) {
    std::fprintf(stderr, "cannot open: %s\n", opened.error().c_str());
    return std::nullopt;
  }
  auto store = *opened;
  if (!store->try_list_entries()) return std::nullopt;  // the cache is written: warm from here on
  const store::history::RetentionLimit keep_all{1000000, 0, false, false};
  const std::vector<std::string> none;
  // Each commit is a distinct text that does not extend the one before, so every
  // commit adds an entry (the common case: a new History row and note file).
  std::vector<double> rounds;
  for (int round = 0; round < 5; ++round) {
    Times t;
    for (int i = 0; i < commits; ++i) {
      const std::string text = fmt_text(round, i);
      const auto start = Clock::now();
      auto id = store->commit_text_with(text, keep_all, none, none, false);
      t.add(ms_since(start));
      if (!id || !*id) return std::nullopt;
    }
    rounds.push_back(t.per());
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

int scaling(int argc, char** argv) {
  const int commits = argc > 2 ? std::atoi(argv[2]) : 40;
  const fs::path root = make_root(argc, argv, 3);
  const std::size_t small = 1000, large = 10000;
  auto at_small = warm_commit_ms(root / "small", small, commits);
  auto at_large = warm_commit_ms(root / "large", large, commits);
  if (argc <= 3) fs::remove_all(root);
  if (!at_small || !at_large) return 1;
  std::printf("warm commit  %6zu notes  %9.3f ms/op\n", small, *at_small);
  std::printf("warm commit  %6zu notes  %9.3f ms/op\n", large, *at_large);
  std::printf("ratio %zu/%zu notes: %.2f (10 = linear in History size)\n", large, small, *at_large / *at_small);
  return 0;
}

// A positive count, or nothing: "--help" or "12x" must not run as a count of 0.
std::optional<std::size_t> positive_count(const char* text) {
  const std::string_view t(text);
  if (t.empty() || t.size() > 9 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const std::size_t n = std::strtoul(text, nullptr, 10);
  return n > 0 ? std::optional(n) : std::nullopt;
}

int usage(int status) {
  std::fprintf(status ? stderr : stdout,
               "usage: store_bench [NOTES [FOLDER]]\n       store_bench --scaling [COMMITS [FOLDER]]\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  logging::set_observer([](logging::Level, std::string_view, std::string_view) {});
  if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) return usage(0);
  const bool scaling_run = argc > 1 && std::string_view(argv[1]) == "--scaling";
  const int count_arg = scaling_run ? 2 : 1;
  if (argc > count_arg && !positive_count(argv[count_arg])) return usage(2);
  if (scaling_run) return scaling(argc, argv);
  const std::size_t total = argc > 1 ? *positive_count(argv[1]) : 10000;
  const fs::path root = make_root(argc, argv, 2);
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
