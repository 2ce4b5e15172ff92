// Commits numbered texts into a note store until it is killed. After each commit
// returns, its number is appended to a progress file and flushed, so the parent
// knows which texts the store promised to keep.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/store.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: store_crash_child <notes> <data> <progress> <first number>\n");
    return 2;
  }
  // A save that looks at its changed rows alone must write what a full one would.
  store::check_counted_saves_for_tests(true);
  auto store = store::Store::open_in(argv[1], argv[2]);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    return 1;
  }
  const int progress = ::open(argv[3], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (progress < 0) return 1;
  const store::history::RetentionLimit keep_all{1000000, 0, false, false};
  const std::vector<std::string> none;
  for (long n = std::atol(argv[4]);; ++n) {
    // A long body, so a kill often lands inside a write.
    std::string text = "commit " + std::to_string(n) + "\n" + std::string(20000 + n % 977, 'x') + "\nend " +
                       std::to_string(n);
    auto id = (*store)->commit_text_with(text, keep_all, none, none, n % 2 == 0);
    if (!id || !*id) {
      std::fprintf(stderr, "commit %ld failed: %s\n", n, id ? "nothing committed" : id.error().c_str());
      return 1;
    }
    if (store::counted_save_check_failures() > 0) {
      std::fprintf(stderr, "commit %ld saved differently from a full save\n", n);
      return 3;
    }
    const std::string line = std::to_string(n) + "\n";
    if (::write(progress, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(progress) != 0)
      return 1;
  }
}
