// Times the note store's main operations on a History of many note files.
//
//   store_bench [rounds, default 5] [folder to use, default a temporary one]
//   store_bench --growth [note files, default 10000] [folder to use]
//   store_bench --scaling [commits per size, default 40] [folder to use]
//   store_bench --commits [commits, default 200] [folder to use]
//
// The default run prints each figure beside its anchor, measured in the same
// run with rounds taken in turn so machine noise falls on both alike, as the
// median of the rounds:
// - a warm commit with 10,000 notes against the floor of the same durable
//   writes done by hand: one note file and a file the size of history.json, each
//   through a flushed temporary sibling renamed into place, its folder flushed;
//   each commit and each pair of writes after a pause, as commits come in use;
// - a warm listing of 10,000 notes against one of 1,000 (10 would be linear);
// - a warm search over 10,000 notes against `grep -rliF` on the same files.
//
// "cold" means no history.json (every note file is read and the cache rebuilt);
// "warm" means history.json matches the files. Times are per operation.
// --scaling times only warm commits, on 1,000 and on 10,000 note files, and
// prints them side by side with their ratio: 10 would mean commits grow in line
// with History size, 1 that they do not grow at all.
// --commits does nothing but warm commits on 10,000 note files, as the default
// run does them, and prints their mean times: a run to profile or trace
// (perf, strace -c) with no listing, search or floor mixed in.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// The process's processor time in milliseconds: what a commit costs beyond
// waiting for the disk, on whichever thread the store does it.
double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Commits come seconds apart in use, and each leaves disk work it started to
// finish after it returns: the journal's, and the freeing of the history.json
// it replaced, which the store leaves to a helper thread. Back to back, each
// commit would pay for the one before. So every commit and every write of the
// floor is followed by this pause, and its processor time is read after the
// pause, so that what other threads did for it counts too.
constexpr auto kSettle = std::chrono::milliseconds(30);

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
               "usage: store_bench [ROUNDS [FOLDER]]\n       store_bench --growth [NOTES [FOLDER]]\n"
               "       store_bench --scaling [COMMITS [FOLDER]]\n       store_bench --commits [COMMITS [FOLDER]]\n");
  return status;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One durable replacement the way any careful program writes a file.
bool write_durably(const fs::path& target, std::string_view bytes) {
  const fs::path temp = target.string() + ".floor-tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool wrote = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!wrote || !synced || ::rename(temp.c_str(), target.c_str()) != 0) return false;
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  ::fsync(dir);
  ::close(dir);
  return true;
}

// `grep -rliF needle folder`, its output thrown away; milliseconds. Started
// with posix_spawn: a fork would leave this large process to fault in its
// pages again after each run, and the figures beside it would pay for that.
std::optional<double> grep_ms(const fs::path& folder, const char* needle) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string path = folder.string();
  char* args[] = {const_cast<char*>("grep"), const_cast<char*>("-rliF"), const_cast<char*>(needle), path.data(),
                  nullptr};
  const auto start = Clock::now();
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, "grep", &actions, nullptr, args, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  return ms_since(start);
}

std::shared_ptr<store::Store> warm_store(const fs::path& root, std::size_t notes) {
  make_notes(root / "notes" / "history", 0, notes);
  auto opened = store::Store::open_in(root / "notes", root / "data");
  if (!opened || !(*opened)->try_list_entries()) return nullptr;
  return *opened;
}

void print_row(const char* what, double figure, const char* anchor_name, double anchor, const char* goal) {
  std::printf("%-30s %9.3f ms   %-28s %9.3f ms   ratio %6.2f   (goal %s)\n", what, figure, anchor_name, anchor,
              figure / anchor, goal);
}

// One warm commit of a distinct text, its wall and processor time added to `t`
// and `tc`; the new entry's id, or none when the commit failed or added nothing.
std::optional<std::string> timed_commit(store::Store& store, const std::string& text, Times& t, Times& tc) {
  static const store::history::RetentionLimit keep_all{1000000, 0, false, false};
  static const std::vector<std::string> none;
  const double cpu_start = cpu_ms();
  const auto start = Clock::now();
  auto id = store.commit_text_with(text, keep_all, none, none, false);
  t.add(ms_since(start));
  std::this_thread::sleep_for(kSettle);
  tc.add(cpu_ms() - cpu_start);
  if (!id || !*id) return std::nullopt;
  return **id;
}

int commits_only(int argc, char** argv) {
  const int commits = argc > 2 ? static_cast<int>(*positive_count(argv[2])) : 200;
  const fs::path root = make_root(argc, argv, 3);
  auto large = warm_store(root / "large", 10000);
  if (!large) return 1;
  Times t, tc;
  for (int i = 0; i < commits; ++i) {
    if (!timed_commit(*large, "Benchmark commit " + std::to_string(i) + " with a few words", t, tc)) return 1;
  }
  report("commit, warm", 10000, t);
  report("  of which on the processor", 10000, tc);
  if (argc <= 3) fs::remove_all(root);
  return 0;
}

int ratios(int argc, char** argv) {
  const int rounds = argc > 1 ? static_cast<int>(*positive_count(argv[1])) : 5;
  const fs::path root = make_root(argc, argv, 2);
  auto large = warm_store(root / "large", 10000);
  auto small = warm_store(root / "small", 1000);
  if (!large || !small) return 1;
  const fs::path large_notes = root / "large" / "notes" / "history";

  std::vector<double> commit, commit_cpu, floor, floor_cpu, list_large, list_small, search, grep;
  long text_number = 0;
  for (int round = 0; round < rounds; ++round) {
    // Commits: distinct texts, each a new row and note file.
    constexpr int kCommits = 20;
    Times t, tc;
    std::string note_bytes;
    for (int i = 0; i < kCommits; ++i) {
      auto id = timed_commit(*large, "Benchmark commit " + std::to_string(text_number++) + " with a few words", t, tc);
      if (!id) return 1;
      if (note_bytes.empty()) note_bytes.assign(fs::file_size(large->entry_path(*id)), 'n');
    }
    commit.push_back(t.per());
    commit_cpu.push_back(tc.per());
    const std::string index_bytes(fs::file_size(large->data_dir() / "history.json"), 'h');
    Times f, fc;
    for (int i = 0; i < kCommits; ++i) {
      const double cpu_start = cpu_ms();
      const auto start = Clock::now();
      if (!write_durably(large_notes / ("floor-" + std::to_string(i) + ".txt"), note_bytes) ||
          !write_durably(root / "large" / "data" / "floor.json", index_bytes))
        return 1;
      f.add(ms_since(start));
      std::this_thread::sleep_for(kSettle);
      fc.add(cpu_ms() - cpu_start);
    }
    floor.push_back(f.per());
    floor_cpu.push_back(fc.per());
    for (int i = 0; i < kCommits; ++i) fs::remove(large_notes / ("floor-" + std::to_string(i) + ".txt"));

    // Listings, warm, in turn.
    Times ll, ls;
    for (int i = 0; i < 10; ++i) {
      auto start = Clock::now();
      if (!large->try_list_entries()) return 1;
      ll.add(ms_since(start));
      start = Clock::now();
      if (!small->try_list_entries()) return 1;
      ls.add(ms_since(start));
    }
    list_large.push_back(ll.per());
    list_small.push_back(ls.per());

    // Search (warmed once) and grep over the same files, in turn.
    if (round == 0) std::printf("search finds %zu of %zu entries\n", large->search_entries("needle").size(),
                                large->try_list_entries()->size());
    Times s, g;
    for (int i = 0; i < 3; ++i) {
      auto start = Clock::now();
      (void)large->search_entries("needle");
      s.add(ms_since(start));
      auto grepped = grep_ms(large_notes, "needle");
      if (!grepped) return 1;
      g.add(*grepped);
    }
    search.push_back(s.per());
    grep.push_back(g.per());
  }
  std::printf("medians of %d rounds\n", rounds);
  print_row("commit, warm, 10,000 notes", median(commit), "floor (2 durable writes)", median(floor), "<= 1.2");
  print_row("  of which on the processor", median(commit_cpu), "floor on the processor", median(floor_cpu), "<= 2");
  print_row("list, warm, 10,000 notes", median(list_large), "list, warm, 1,000 notes", median(list_small), "<= 12");
  print_row("search, warm, 10,000 notes", median(search), "grep -rliF", median(grep), "<= 1.0");
  if (argc <= 2) fs::remove_all(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  logging::set_observer([](logging::Level, std::string_view, std::string_view) {});
  logging::init({.directory = {}, .to_stdout = false});  // the log would be timed too
  if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) return usage(0);
  const bool scaling_run = argc > 1 && std::string_view(argv[1]) == "--scaling";
  const bool growth_run = argc > 1 && std::string_view(argv[1]) == "--growth";
  const bool commits_run = argc > 1 && std::string_view(argv[1]) == "--commits";
  const int count_arg = scaling_run || growth_run || commits_run ? 2 : 1;
  if (argc > count_arg && !positive_count(argv[count_arg])) return usage(2);
  if (scaling_run) return scaling(argc, argv);
  if (commits_run) return commits_only(argc, argv);
  if (!growth_run) return ratios(argc, argv);
  // Shift "--growth" away so the arguments read as they always did.
  --argc;
  ++argv;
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
