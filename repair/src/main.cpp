// murrelet-repair: serves completion requests for the desktop program over its
// standard input and output. This first form only checks its command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <llama.h>

namespace {
int usage() {
  std::fputs("usage: murrelet-repair [--idle-secs N]\n", stderr);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--idle-secs") == 0 && i + 1 < argc) {
      char* end = nullptr;
      std::strtoull(argv[++i], &end, 10);
      if (!end || *end != '\0' || argv[i][0] == '\0' || argv[i][0] == '-') return usage();
    } else {
      return usage();
    }
  }
  llama_backend_init();
  std::fputs("murrelet-repair: the repair helper cannot serve requests in this build yet\n", stderr);
  llama_backend_free();
  return 1;
}
