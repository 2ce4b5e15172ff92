#pragma once
// A loopback HTTP server for the model tests, whose answers are scripted per
// path: each request takes the next behaviour of its path's queue (the last one
// stays), and every request's path and "Range" header are recorded.
#include <httplib.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace models::testing {

enum class Behaviour {
  ranges,          // 206 from the requested offset, 200 without one, 416 past the end
  ignore_range,    // always 200 with the whole file
  range_from_zero, // 206 whose content range starts at 0, whatever was asked
  status_416,
  not_found,
  unavailable,     // 503
  stall,           // headers, `stall_after` bytes of the ranged body, then silence for `delay` (2 s)
  redirect,        // 302 to `target`
  oversize,        // the ranged body followed by extra bytes
  slow,            // the ranged body in 16 KiB pieces, `delay` apart
};

struct Script {
  Behaviour behaviour = Behaviour::ranges;
  std::size_t stall_after = 0;
  std::string target;
  std::chrono::milliseconds delay{0};
};

struct Seen {
  std::string path;
  std::string range;  // "" when none was sent
};

class ScriptedServer {
 public:
  ScriptedServer() {
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the server runs would be lost and leave its thread in accept().
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ScriptedServer() {
    released_ = true;
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Serves `content` at `path` with the given behaviours, in turn.
  void route(const std::string& path, std::string content, std::vector<Script> scripts = {Script{}}) {
    std::lock_guard lock(lock_);
    routes_[path] = Route{std::move(content), std::deque<Script>(scripts.begin(), scripts.end())};
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(lock_);
    return seen_;
  }
  std::size_t requests() const { return seen().size(); }
  // Lets stalled answers end.
  void release() { released_ = true; }

 private:
  struct Route {
    std::string content;
    std::deque<Script> scripts;
  };

  static std::optional<std::size_t> range_start(const std::string& header) {
    if (!header.starts_with("bytes=") || !header.ends_with("-")) return std::nullopt;
    std::size_t n = 0;
    auto digits = header.substr(6, header.size() - 7);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    std::string range = req.has_header("Range") ? req.get_header_value("Range") : "";
    // httplib would answer ranges itself; these answers are the test's.
    const_cast<httplib::Request&>(req).ranges.clear();
    Script script;
    std::string content;
    {
      std::lock_guard lock(lock_);
      seen_.push_back({req.path, range});
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        return;
      }
      content = it->second.content;
      script = it->second.scripts.front();
      if (it->second.scripts.size() > 1) it->second.scripts.pop_front();
    }
    auto start = range_start(range);
    auto ranged = [&](std::string& body) {
      if (start && *start >= content.size()) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(content.size()));
        return false;
      }
      if (start) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(*start) + "-" + std::to_string(content.size() - 1) +
                                            "/" + std::to_string(content.size()));
        body = content.substr(*start);
      } else {
        res.status = 200;
        body = content;
      }
      return true;
    };
    std::string body;
    switch (script.behaviour) {
      case Behaviour::ranges:
        if (ranged(body)) res.set_content(body, "application/octet-stream");
        return;
      case Behaviour::ignore_range:
        res.status = 200;
        res.set_content(content, "application/octet-stream");
        return;
      case Behaviour::range_from_zero:
        res.status = 206;
        res.set_header("Content-Range", "bytes 0-" + std::to_string(content.size() - 1) + "/" +
                                            std::to_string(content.size()));
        res.set_content(content, "application/octet-stream");
        return;
      case Behaviour::status_416:
        res.status = 416;
        return;
      case Behaviour::not_found:
        res.status = 404;
        res.set_content("no such file", "text/plain");
        return;
      case Behaviour::unavailable:
        res.status = 503;
        return;
      case Behaviour::redirect:
        res.set_redirect(script.target);
        return;
      case Behaviour::oversize:
        if (ranged(body)) res.set_content(body + std::string(100'000, 'Z'), "application/octet-stream");
        return;
      case Behaviour::stall:
      case Behaviour::slow: {
        if (!ranged(body)) return;
        auto shared = std::make_shared<std::string>(std::move(body));
        res.set_content_provider(
            shared->size(), "application/octet-stream",
            [this, shared, script](size_t offset, size_t, httplib::DataSink& sink) {
              if (script.behaviour == Behaviour::stall) {
                std::size_t n = std::min(script.stall_after, shared->size());
                if (n > 0 && !sink.write(shared->data(), n)) return false;
                auto quiet = script.delay.count() > 0 ? script.delay : std::chrono::milliseconds(2000);
                auto until = std::chrono::steady_clock::now() + quiet;
                while (!released_ && std::chrono::steady_clock::now() < until)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return false;
              }
              std::size_t n = std::min<std::size_t>(16 * 1024, shared->size() - offset);
              if (released_) return false;
              std::this_thread::sleep_for(script.delay);
              return sink.write(shared->data() + offset, n);
            });
        return;
      }
    }
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> released_{false};
  mutable std::mutex lock_;
  std::map<std::string, Route> routes_;
  std::vector<Seen> seen_;
};

}  // namespace models::testing
