#pragma once
// A loopback transcription service for the cloud tests: it reads each POST's
// multipart parts in the order they arrive, records them with the
// Authorization header, and answers with scripted replies.
#include <httplib.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace transcribe::testing {

struct Part {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string data;
};

struct Received {
  std::string authorization;
  std::vector<Part> parts;
};

struct Reply {
  int status = 200;
  std::string body = R"({"text":"hello"})";
  std::chrono::milliseconds delay{0};
};

class TranscriptionServer {
 public:
  TranscriptionServer() {
    server_.Post("/v1/audio/transcriptions",
                 [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                   // Parts are read one by one, in the order they were sent.
                   std::vector<Part> parts;
                   reader(
                       [&](const httplib::MultipartFormData& file) {
                         parts.push_back({file.name, file.filename, file.content_type, ""});
                         return true;
                       },
                       [&](const char* data, std::size_t n) {
                         parts.back().data.append(data, n);
                         return true;
                       });
                   Reply reply;
                   {
                     std::lock_guard g(lock_);
                     received_.push_back({req.get_header_value("Authorization"), std::move(parts)});
                     if (!replies_.empty()) {
                       reply = replies_.front();
                       if (replies_.size() > 1) replies_.pop_front();
                     }
                   }
                   std::this_thread::sleep_for(reply.delay);
                   res.status = reply.status;
                   res.set_content(reply.body, "application/json");
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~TranscriptionServer() {
    server_.stop();
    thread_.join();
  }

  // The replies in turn; the last one stays.
  void script(std::vector<Reply> replies) {
    std::lock_guard g(lock_);
    replies_.assign(replies.begin(), replies.end());
  }
  std::vector<Received> received() {
    std::lock_guard g(lock_);
    return received_;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::deque<Reply> replies_;
  std::vector<Received> received_;
};

}  // namespace transcribe::testing
