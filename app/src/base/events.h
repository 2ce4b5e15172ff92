#pragma once
// Events and ordered channel messages sent from the program to the page.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace events {

using json = nlohmann::ordered_json;

// Implemented by the application shell; safe to call from any thread.
class Emitter {
 public:
  virtual ~Emitter() = default;
  // Sends `name` with `payload` (null for none) to every listener of the page.
  virtual void emit(std::string_view name, const json& payload) = 0;
  // Sends one channel message: {index, message} or {index, end: true}.
  virtual void channel_message(std::uint32_t channel, const json& message) = 0;
};

// Keeps what would have been sent; for tests and for start-up before a page exists.
class Recorder : public Emitter {
 public:
  void emit(std::string_view name, const json& payload) override {
    std::lock_guard lock(lock_);
    sent_.emplace_back(std::string(name), payload);
  }
  void channel_message(std::uint32_t channel, const json& message) override {
    std::lock_guard lock(lock_);
    sent_.emplace_back("channel:" + std::to_string(channel), message);
  }
  std::vector<std::pair<std::string, json>> sent() const {
    std::lock_guard lock(lock_);
    return sent_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, json>> sent_;
};

// A progress channel the page passed as a command argument. Numbers its
// messages from 0 so the page can put them back in order.
class Channel {
 public:
  Channel(std::shared_ptr<Emitter> emitter, std::uint32_t id) : emitter_(std::move(emitter)), id_(id) {}
  std::uint32_t id() const { return id_; }
  void send(const json& message) {
    emitter_->channel_message(id_, json{{"index", next_++}, {"message", message}});
  }
  void end() { emitter_->channel_message(id_, json{{"index", next_++}, {"end", true}}); }

 private:
  std::shared_ptr<Emitter> emitter_;
  std::uint32_t id_;
  std::atomic<std::uint64_t> next_{0};
};

}  // namespace events
