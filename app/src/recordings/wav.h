#pragma once
// A recording's audio for playback (a WAV file built in memory) and for the FLAC
// export (the raw file with its format).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "audio/error.h"

namespace audio::recording {

using audio::error::AudioError;

// 44-byte RIFF header with the sidecar's channels and rate, then the raw bytes.
std::expected<std::vector<std::uint8_t>, AudioError> wav_bytes(const std::filesystem::path& data_dir,
                                                               std::string_view id);

struct EncodingSource {
  std::filesystem::path path;
  std::uint32_t sample_rate = 16000;
  std::uint16_t channels = 1;
};

// Fails when the recording has less than one sample of audio.
std::expected<EncodingSource, AudioError> audio_for_encoding(const std::filesystem::path& data_dir,
                                                             std::string_view id);

}  // namespace audio::recording
