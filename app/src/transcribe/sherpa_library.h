#pragma once
// sherpa-onnx (and ONNX Runtime, which it loads), opened on first use rather than
// at start-up: the two libraries cost several MiB of memory from the moment they
// are mapped, and most of a run transcribes nothing.
#include <expected>
#include <string>

#include "transcribe/sherpa_c_api.h"

namespace transcribe::sherpa_library {

// The library's calls this program makes, typed by our declarations in sherpa_c_api.h.
struct Api {
  decltype(&SherpaOnnxGetVersionStr) version;
  decltype(&SherpaOnnxCreateOfflineRecognizer) create_recognizer;
  decltype(&SherpaOnnxDestroyOfflineRecognizer) destroy_recognizer;
  decltype(&SherpaOnnxCreateOfflineStream) create_stream;
  decltype(&SherpaOnnxDestroyOfflineStream) destroy_stream;
  decltype(&SherpaOnnxAcceptWaveformOffline) accept_waveform;
  decltype(&SherpaOnnxDecodeOfflineStream) decode;
  decltype(&SherpaOnnxGetOfflineStreamResultAsJson) result_json;
  decltype(&SherpaOnnxDestroyOfflineStreamResultJson) destroy_result_json;
  decltype(&SherpaOnnxCreateVoiceActivityDetector) create_vad;
  decltype(&SherpaOnnxDestroyVoiceActivityDetector) destroy_vad;
  decltype(&SherpaOnnxVoiceActivityDetectorAcceptWaveform) vad_accept_waveform;
  decltype(&SherpaOnnxVoiceActivityDetectorEmpty) vad_empty;
  decltype(&SherpaOnnxVoiceActivityDetectorPop) vad_pop;
  decltype(&SherpaOnnxVoiceActivityDetectorFront) vad_front;
  decltype(&SherpaOnnxDestroySpeechSegment) destroy_segment;
  decltype(&SherpaOnnxVoiceActivityDetectorFlush) vad_flush;
};

// The file opened: found through the program's library path (`../lib` beside
// `bin/`, where the build and the packages put it).
inline constexpr const char* kFileName = "libsherpa-onnx-c-api.so";

// Opens the library once per process, whichever thread asks first; later calls
// give the same answer. The error names the file or the call that was missing.
const std::expected<const Api*, std::string>& api();

// The opened library; only for code reached after library_matches() said yes.
inline const Api& loaded() { return **api(); }

}  // namespace transcribe::sherpa_library
