#include "transcribe/sherpa_library.h"

#include <dlfcn.h>

#include <type_traits>

#include <fmt/format.h>

namespace transcribe::sherpa_library {
namespace {

std::expected<const Api*, std::string> load() {
  // Kept open for the life of the process: recognisers may live until exit.
  void* library = dlopen(kFileName, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = dlerror();
    return std::unexpected(fmt::format("the speech library could not be loaded: {}", error ? error : kFileName));
  }
  static Api api{};
  std::string missing;
  auto bind = [&](auto& slot, const char* symbol) {
    void* found = dlsym(library, symbol);
    if (!found && missing.empty()) missing = symbol;
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found);
  };
  bind(api.version, "SherpaOnnxGetVersionStr");
  bind(api.create_recognizer, "SherpaOnnxCreateOfflineRecognizer");
  bind(api.destroy_recognizer, "SherpaOnnxDestroyOfflineRecognizer");
  bind(api.create_stream, "SherpaOnnxCreateOfflineStream");
  bind(api.destroy_stream, "SherpaOnnxDestroyOfflineStream");
  bind(api.accept_waveform, "SherpaOnnxAcceptWaveformOffline");
  bind(api.decode, "SherpaOnnxDecodeOfflineStream");
  bind(api.result_json, "SherpaOnnxGetOfflineStreamResultAsJson");
  bind(api.destroy_result_json, "SherpaOnnxDestroyOfflineStreamResultJson");
  bind(api.create_vad, "SherpaOnnxCreateVoiceActivityDetector");
  bind(api.destroy_vad, "SherpaOnnxDestroyVoiceActivityDetector");
  bind(api.vad_accept_waveform, "SherpaOnnxVoiceActivityDetectorAcceptWaveform");
  bind(api.vad_empty, "SherpaOnnxVoiceActivityDetectorEmpty");
  bind(api.vad_pop, "SherpaOnnxVoiceActivityDetectorPop");
  bind(api.vad_front, "SherpaOnnxVoiceActivityDetectorFront");
  bind(api.destroy_segment, "SherpaOnnxDestroySpeechSegment");
  bind(api.vad_flush, "SherpaOnnxVoiceActivityDetectorFlush");
  if (!missing.empty()) return std::unexpected(fmt::format("the speech library lacks {}", missing));
  return &api;
}

}  // namespace

const std::expected<const Api*, std::string>& api() {
  static const std::expected<const Api*, std::string> loaded = load();
  return loaded;
}

}  // namespace transcribe::sherpa_library
