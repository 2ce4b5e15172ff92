#include "serve.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include <pthread.h>
#include <unistd.h>

namespace serve {

bool LineQueue::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_) return false;
    lines_.push_back(std::move(line));
  }
  ready_.notify_one();
  return true;
}

void LineQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

void LineQueue::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  lines_.clear();
}

LineQueue::Wait LineQueue::pop(std::string& line, std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  auto has_news = [&] { return !lines_.empty() || closed_; };
  if (deadline) {
    if (!ready_.wait_until(lock, *deadline, has_news)) return Wait::TimedOut;
  } else {
    ready_.wait(lock, has_news);
  }
  if (lines_.empty()) return Wait::Closed;
  line = std::move(lines_.front());
  lines_.pop_front();
  return Wait::Line;
}

bool write_line(int fd, std::string_view line) {
  while (!line.empty()) {
    ssize_t written = ::write(fd, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

namespace {

bool is_unicode_space(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes one UTF-8 character starting at `i` (the input is known to be
// valid UTF-8: the reader drops the process on anything else).
char32_t next_char(std::string_view text, std::size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  char32_t point = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
    point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return point;
}

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Reads the input a line at a time (line feed removed, with a carriage
// return right before it) and queues the lines. At the end of input, on a
// read error or on a line that is not UTF-8 it hands over to `on_end`.
void read_lines(int fd, std::shared_ptr<LineQueue> queue, std::function<void()> on_end) {
  name_this_thread("stdin");
  std::string pending;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (;;) {
      auto end = pending.find('\n', start);
      if (end == std::string::npos) break;
      std::string line = pending.substr(start, end - start);
      start = end + 1;
      if (line.ends_with('\r')) line.pop_back();
      if (!protocol::is_valid_utf8(line)) {
        if (on_end) on_end();
        queue->close();
        return;
      }
      if (!queue->push(std::move(line))) return;  // the loop is gone
    }
    pending.erase(0, start);
  }
  // A last line without its line feed still counts as a line.
  if (!pending.empty() && protocol::is_valid_utf8(pending)) queue->push(std::move(pending));
  if (on_end) on_end();
  queue->close();
}

}  // namespace

bool is_blank(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size())
    if (!is_unicode_space(next_char(line, i))) return false;
  return true;
}

std::optional<std::chrono::steady_clock::time_point> idle_deadline(std::chrono::steady_clock::time_point now,
                                                                   std::uint64_t idle_secs) {
  using namespace std::chrono;
  const auto room = duration_cast<seconds>(steady_clock::time_point::max() - now).count();
  if (room < 0 || idle_secs >= static_cast<std::uint64_t>(room)) return std::nullopt;
  return now + seconds(static_cast<seconds::rep>(idle_secs));
}

void HeartbeatState::beat() {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  if (last_ && now - *last_ < milliseconds(500)) return;
  last_ = now;
  ++count_;
  // A failed write shows up again when the response is written.
  (void)write_line(fd_, protocol::encode(protocol::Heartbeat{id_, count_}));
}

Outcome serve(const Options& options, const Handler& handler) {
  auto queue = std::make_shared<LineQueue>();
  // The loop never waits for the reader: at the end of input the reader
  // ends the process itself.
  std::thread(read_lines, options.input_fd, queue, options.on_input_end).detach();

  struct Abandon {
    std::shared_ptr<LineQueue> queue;
    ~Abandon() { queue->abandon(); }
  } abandon{queue};

  std::string line;
  for (;;) {
    const auto deadline = idle_deadline(std::chrono::steady_clock::now(), options.idle_secs);
    switch (queue->pop(line, deadline)) {
      case LineQueue::Wait::TimedOut: return Outcome::IdleLimitReached;
      case LineQueue::Wait::Closed: return Outcome::InputClosed;
      case LineQueue::Wait::Line: break;
    }
    if (is_blank(line)) continue;

    protocol::Response response;
    auto request = protocol::decode_request(line);
    if (!request) {
      response = protocol::Response{request.error().id, std::unexpected(request.error().failure)};
    } else {
      HeartbeatState heartbeat(request->id, options.output_fd);
      HeartbeatFn beat = [&heartbeat] { heartbeat.beat(); };
      protocol::Result result;
      try {
        result = handler(*request, beat);
      } catch (const std::exception& e) {
        // The engine reports its own failures; anything thrown past it is a
        // fault of the helper, answered rather than ending the process.
        result = std::unexpected(protocol::Failure{protocol::FailureKind::BadResponse,
                                                   std::string("internal error: ") + e.what()});
      }
      response = protocol::Response{request->id, std::move(result)};
    }
    if (!write_line(options.output_fd, protocol::encode(response))) return Outcome::WriteFailed;
  }
}

}  // namespace serve
