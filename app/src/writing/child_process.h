#pragma once
// The repair helper as a child process: started with three pipes, killed and
// reaped through one shared handle, read line by line.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace local_llm {

// An owned file descriptor, closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// A started child. Once reaped its pid is never signalled again, so a kill
// can never reach an unrelated process that reuses the number.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // SIGKILL; fails with the system's text (never after the child was reaped).
  std::expected<void, std::string> kill();
  // The exit status text once the child has ended ("exit status: 0",
  // "signal: 9 (SIGKILL)"), nothing while it runs; reaps it.
  std::expected<std::optional<std::string>, std::string> try_wait();
  // Waits for the end and reaps.
  std::expected<std::string, std::string> wait();
  bool reaped() const { return status_.has_value(); }

 private:
  pid_t pid_;
  std::optional<int> status_;
};

// The process behind its own lock, shared by the helper slot, the request in
// flight, the watchdog and the stop thread.
struct SharedProcess {
  std::mutex lock;
  ChildProcess child;
  explicit SharedProcess(pid_t pid) : child(pid) {}
};
using ProcessHandle = std::shared_ptr<SharedProcess>;

// "exit status: 3" or "signal: 9 (SIGKILL)", as a raw wait status reads.
std::string describe_wait_status(int status);

struct Spawned {
  ProcessHandle process;
  Fd input;   // the child's standard input (write end)
  Fd output;  // its standard output (read end)
  Fd errors;  // its standard error (read end)
};

// Starts `program` with `args`, three new pipes, the environment and working
// directory inherited, and default signal handling. Fails with the system's text.
std::expected<Spawned, std::string> spawn(const std::filesystem::path& program, const std::vector<std::string>& args);

// Writes all bytes, retrying interrupted writes; a closed pipe is an error
// (EPIPE), never a signal that ends the program.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Reads a descriptor one line at a time through a fixed buffer.
class LineReader {
 public:
  enum class Status { line, end, error };
  struct Read {
    Status status = Status::end;
    std::string line;   // line: without its line feed
    std::string error;  // error: why
  };

  LineReader(Fd fd, std::size_t buffer_bytes = 8192);
  // The next line; a last line without a line feed still counts. Bytes that
  // are not valid UTF-8 are a read error.
  Read next();
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  std::vector<char> buffer_;
  std::size_t start_ = 0, end_ = 0;
};

// The running program's own path (from /proc/self/exe).
std::expected<std::filesystem::path, std::string> own_executable();

}  // namespace local_llm
