#pragma once
// The hand-off ring between a device callback and the thread that makes frames:
// lock-free, one producer and one consumer, fixed capacity. The producer never
// waits: what does not fit is the caller's to drop and count.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace audio::ring {

class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity) : buffer_(capacity == 0 ? 1 : capacity) {}

  std::size_t capacity() const { return buffer_.size(); }

  // Producer side.
  std::size_t free_slots() const {
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    const std::uint64_t write = write_.load(std::memory_order_relaxed);
    return buffer_.size() - static_cast<std::size_t>(write - read);
  }
  // Appends one sample; the caller has checked there is room.
  void put_unchecked(std::size_t index_after_write_position, float value) {
    const std::uint64_t write = write_.load(std::memory_order_relaxed);
    buffer_[(write + index_after_write_position) % buffer_.size()] = value;
  }
  // Makes `count` samples written with put_unchecked visible to the consumer.
  void commit(std::size_t count) { write_.fetch_add(count, std::memory_order_release); }

  // Consumer side.
  std::size_t available() const {
    const std::uint64_t write = write_.load(std::memory_order_acquire);
    return static_cast<std::size_t>(write - read_.load(std::memory_order_relaxed));
  }
  // The `count` oldest samples as up to two contiguous pieces (count <= available()).
  std::pair<std::span<const float>, std::span<const float>> peek(std::size_t count) const {
    const std::size_t start = static_cast<std::size_t>(read_.load(std::memory_order_relaxed) % buffer_.size());
    const std::size_t first = std::min(count, buffer_.size() - start);
    return {std::span<const float>(buffer_.data() + start, first),
            std::span<const float>(buffer_.data(), count - first)};
  }
  // Hands `count` consumed samples back to the producer.
  void release(std::size_t count) { read_.fetch_add(count, std::memory_order_release); }

 private:
  std::vector<float> buffer_;
  alignas(64) std::atomic<std::uint64_t> write_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
};

}  // namespace audio::ring
