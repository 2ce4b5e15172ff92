#pragma once
// A loopback report endpoint for tests: answers every POST with the status it
// is told, after an optional delay, and keeps the bodies it received.
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace report::testing {

class Endpoint {
 public:
  Endpoint() {
    server_.Post("/murrelet/api/report", [this](const httplib::Request& req, httplib::Response& res) {
      std::chrono::milliseconds delay;
      {
        std::lock_guard held(lock_);
        bodies_.push_back(req.body);
        content_types_.push_back(req.get_header_value("content-type"));
        res.status = status_;
        delay = delay_;
      }
      std::this_thread::sleep_for(delay);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Stopping a server whose loop has not begun would leave the loop running.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Endpoint() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/murrelet/api/report", port_); }
  void answer(int status, std::chrono::milliseconds delay = {}) {
    std::lock_guard held(lock_);
    status_ = status;
    delay_ = delay;
  }
  std::vector<std::string> bodies() {
    std::lock_guard held(lock_);
    return bodies_;
  }
  std::vector<std::string> content_types() {
    std::lock_guard held(lock_);
    return content_types_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  int status_ = 201;
  std::chrono::milliseconds delay_{0};
  std::vector<std::string> bodies_, content_types_;
};

}  // namespace report::testing
