#pragma once
// Loading a recording's samples: a raw file of signed 16-bit little-endian mono
// 16 kHz samples, or a plain PCM WAV file of that format.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace audio::pcm_file {

// Failure texts start with the path. At most `most` samples are read: a file
// that holds more is cut there, never loaded whole.
std::expected<std::vector<std::int16_t>, std::string> load_samples_i16(
    const std::filesystem::path& path, std::uint64_t most = std::numeric_limits<std::uint64_t>::max());

// At most `count` samples of a raw recording from sample `first` on, as far as
// the file reaches (fewer, or none, past its end). Regular files only.
std::expected<std::vector<std::int16_t>, std::string> load_raw_range(const std::filesystem::path& path,
                                                                     std::uint64_t first, std::uint64_t count);

// Two bytes a sample, low byte first; an odd count fails naming `path`.
std::expected<std::vector<std::int16_t>, std::string> decode_le_i16(std::span<const std::uint8_t> bytes,
                                                                    std::string_view path);

}  // namespace audio::pcm_file
