#pragma once
// The hand-off ring between a device callback and the thread that makes frames:
// lock-free, one producer and one consumer, fixed capacity. The producer never
// waits: what does not fit is the caller's to drop and count. Beside the samples
// it carries where audio was lost (gaps), so the consumer can put silence of
// the lost length in their place without the silence taking room in the ring.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace audio::ring {

class SampleRing {
 public:
  // `length` samples were lost just before the sample at position `at`
  // (positions count every sample ever committed).
  struct Gap {
    std::uint64_t at = 0;
    std::uint64_t length = 0;
  };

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
  // How many samples were ever committed: the position the next one takes.
  std::uint64_t written() const { return write_.load(std::memory_order_relaxed); }
  // Makes `count` samples written with put_unchecked visible to the consumer.
  void commit(std::size_t count) { write_.fetch_add(count, std::memory_order_release); }
  // Tells the consumer `length` samples were lost at the write position; false
  // when the gaps it has not taken yet leave no room for another.
  bool put_gap(std::uint64_t length) {
    const std::uint64_t head = gap_write_.load(std::memory_order_relaxed);
    if (head - gap_read_.load(std::memory_order_acquire) >= gaps_.size()) return false;
    gaps_[head % gaps_.size()] = Gap{written(), length};
    gap_write_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Consumer side.
  std::size_t available() const {
    const std::uint64_t write = write_.load(std::memory_order_acquire);
    return static_cast<std::size_t>(write - read_.load(std::memory_order_relaxed));
  }
  std::uint64_t read_position() const { return read_.load(std::memory_order_relaxed); }
  // The `count` oldest samples as up to two contiguous pieces (count <= available()).
  std::pair<std::span<const float>, std::span<const float>> peek(std::size_t count) const {
    const std::size_t start = static_cast<std::size_t>(read_.load(std::memory_order_relaxed) % buffer_.size());
    const std::size_t first = std::min(count, buffer_.size() - start);
    return {std::span<const float>(buffer_.data() + start, first),
            std::span<const float>(buffer_.data(), count - first)};
  }
  // Hands `count` consumed samples back to the producer.
  void release(std::size_t count) { read_.fetch_add(count, std::memory_order_release); }
  // The oldest gap not taken yet. A gap is told before any sample after it is
  // committed, so one that lies within what is available is always seen.
  std::optional<Gap> front_gap() const {
    const std::uint64_t tail = gap_read_.load(std::memory_order_relaxed);
    if (tail == gap_write_.load(std::memory_order_acquire)) return std::nullopt;
    return gaps_[tail % gaps_.size()];
  }
  void pop_gap() { gap_read_.fetch_add(1, std::memory_order_release); }

 private:
  std::vector<float> buffer_;
  std::array<Gap, 16> gaps_{};
  alignas(64) std::atomic<std::uint64_t> write_{0};
  alignas(64) std::atomic<std::uint64_t> gap_write_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
  alignas(64) std::atomic<std::uint64_t> gap_read_{0};
};

}  // namespace audio::ring
