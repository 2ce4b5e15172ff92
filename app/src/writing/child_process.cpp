/*
 * Starts a child process on three pipes, writes to it and reads its output line by line, and turns
 * system failures into text rather than exceptions. The spawn function gives the caller a shared
 * process handle and the parent's pipe ends, which close themselves when their owners go. The wait
 * status is stored at the first successful reap, and from then on kill, try_wait and wait answer
 * from it without touching the pid. ChildProcess does no locking itself, so callers sharing one
 * hold the lock in SharedProcess around each call.
 */
#include "writing/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "protocol.h"

extern char** environ;

namespace local_llm {
namespace {

// Takes the code as an argument because posix_spawn returns its error instead of setting errno.
// Code 2 reads "No such file or directory (os error 2)".
std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep nothing.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// On Linux a raw status of 768 has 3 in its exit byte and reads "exit status: 3"; 9 reads "signal:
// 9 (SIGKILL)", and 137, which is 9 plus the core flag 128, adds " (core dumped)". A signal
// without a known abbreviation is given by number alone.
std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* abbrev = ::sigabbrev_np(sig);
    std::string text = abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return fmt::format("unknown wait status: {}", status);
}

std::expected<void, std::string> ChildProcess::kill() {
  // A child that has ended but is not yet reaped still owns its pid, so signalling it is harmless;
  // after the reap this succeeds without doing anything.
  if (status_) return {};
  if (::kill(pid_, SIGKILL) != 0) return std::unexpected(os_error(errno));
  return {};
}

std::expected<std::optional<std::string>, std::string> ChildProcess::try_wait() {
  if (status_) return describe_wait_status(*status_);
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(os_error(errno));
  // With WNOHANG, zero means the child exists but has not ended. That is a success holding an
  // empty optional, distinct from the error above.
  if (got == 0) return std::optional<std::string>{};
  // Kept because the system reports an exit once; another waitpid for this pid would fail.
  status_ = status;
  return describe_wait_status(status);
}

// Blocks until the child ends, so a caller holding the process lock keeps all other users of that
// lock waiting too.
std::expected<std::string, std::string> ChildProcess::wait() {
  if (status_) return describe_wait_status(*status_);
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(os_error(errno));
  status_ = status;
  return describe_wait_status(status);
}

std::expected<Spawned, std::string> spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
  int in[2], out[2], err[2];
  // Close-on-exec, so no other child started meanwhile inherits our ends.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  // Each pair is wrapped as soon as it exists, so a failure further down closes the pipes already
  // made.
  Fd in_read(in[0]), in_write(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  Fd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  Fd err_read(err[0]), err_write(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry close-on-exec, so descriptors 0, 1 and 2 survive into the
  // new program while the original pipe ends close there.
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);

  // The caller's thread may block signals or ignore SIGPIPE; the helper starts clean.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Exec resets caught signals by itself but leaves ignored ones ignored, so SIGPIPE has to be
  // named here.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_text, which must not grow or change from here until the spawn
  // call has returned.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return std::unexpected(os_error(rc));

  // The child's three ends close in this process on return. If the write ends of its output stayed
  // open here, a reader would never see the end of the stream after the child exits.
  return Spawned{std::make_shared<SharedProcess>(pid), std::move(in_write), std::move(out_read), std::move(err_read)};
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  // SIGPIPE would end the whole program when the helper is gone: block it on
  // this thread for the write and swallow the one a failed write raised.
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  std::expected<void, std::string> result;
  std::size_t done = 0;
  // A pipe may accept only part of the data: if 4 of 10 bytes go through, the next round offers
  // the remaining 6.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because sigtimedwait overwrites errno when it finds nothing pending.
      const int code = errno;
      if (code == EPIPE) {
        const timespec no_wait{0, 0};
        // Must happen before the old mask returns, or the pending SIGPIPE would be delivered at
        // that moment.
        while (::sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
        }
      }
      result = std::unexpected(os_error(code));
      break;
    }
    if (n == 0) {
      result = std::unexpected(std::string("failed to write whole buffer"));
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

LineReader::LineReader(Fd fd, std::size_t buffer_bytes) : fd_(std::move(fd)), buffer_(buffer_bytes) {}

// Collects a line across as many reads as it needs, so a line may be longer than the buffer. If
// reads bring "ab\ncd" and then "e\n", the calls return "ab" and "cde"; start_ and end_ mark the
// unread bytes between calls.
LineReader::Read LineReader::next() {
  std::string line;
  for (;;) {
    for (std::size_t i = start_; i < end_; ++i) {
      if (buffer_[i] != '\n') continue;
      line.append(buffer_.data() + start_, i - start_);
      start_ = i + 1;
      // Checked on the whole line, since one character's bytes may be split between two reads.
      if (!protocol::is_valid_utf8(line)) return {Status::error, {}, "stream did not contain valid UTF-8"};
      return {Status::line, std::move(line), {}};
    }
    line.append(buffer_.data() + start_, end_ - start_);
    start_ = end_ = 0;
    ssize_t n;
    do {
      n = ::read(fd_.get(), buffer_.data(), buffer_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return {Status::error, {}, os_error(errno)};
    if (n == 0) {
      // A stream ending right after a line feed gives end, not an extra empty line.
      if (line.empty()) return {Status::end, {}, {}};
      if (!protocol::is_valid_utf8(line)) return {Status::error, {}, "stream did not contain valid UTF-8"};
      return {Status::line, std::move(line), {}};
    }
    end_ = static_cast<std::size_t>(n);
  }
}

std::expected<std::filesystem::path, std::string> own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(fmt::format("{} (os error {})", error.message(), error.value()));
  return path;
}

}  // namespace local_llm
