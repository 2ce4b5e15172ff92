#include "settings/read_log.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>

namespace settings::read_log {
namespace {

thread_local bool t_quiet = false;
thread_local const std::filesystem::path* t_path = nullptr;  // the outermost scope's

std::mutex g_lock;
std::map<std::string, std::string> g_reported;  // path -> the state last reported

// What tells one content of the file from another without reading it; a
// missing file has a state of its own.
std::string state_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "absent";
  return fmt::format("{}:{}:{}:{}.{}:{}.{}:{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, st.st_mode);
}

}  // namespace

Scope::Scope(const std::filesystem::path& path) : was_quiet_(t_quiet), was_path_(t_path) {
  if (t_path && *t_path == path) return;
  t_path = &path;
  const std::string state = state_of(path);
  std::lock_guard held(g_lock);
  auto& reported = g_reported[path.string()];
  if (reported == state) {
    t_quiet = true;
  } else {
    reported = state;
  }
}

Scope::~Scope() {
  t_quiet = was_quiet_;
  t_path = was_path_;
}

bool quiet() { return t_quiet; }

void forget() {
  std::lock_guard held(g_lock);
  g_reported.clear();
}

}  // namespace settings::read_log
