#pragma once
// FLAC files of recordings: in memory for uploads, and streamed from a raw
// audio file to an export destination through a temporary sibling. Fixed
// block size 4096, 16 bits, tukey(0.4) window, MD5 of the audio in STREAMINFO.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace audio::flac {

inline constexpr std::uint32_t kBlockSize = 4096;

// One channel of 16-bit samples at `sample_rate`; failure texts name the step.
std::expected<std::vector<std::uint8_t>, std::string> flac_bytes(std::span<const std::int16_t> samples,
                                                                 std::uint32_t sample_rate);

// Encodes the raw file block by block into a temporary sibling of `destination`
// and renames it over the destination only when everything succeeded. A
// partial last sample frame is dropped; channels 0 counts as 1.
std::expected<void, std::string> write_flac_from_pcm_file(const std::filesystem::path& raw,
                                                          const std::filesystem::path& destination,
                                                          std::uint32_t sample_rate, std::uint16_t channels);

}  // namespace audio::flac
