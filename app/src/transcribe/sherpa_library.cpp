/*
 * Resolves the C functions of the speech library into one table of pointers and keeps the outcome
 * for the life of the process. api() runs load() on its first call; load() opens the library,
 * binds each entry by its exported name, and hands back the table or an error text. Callers then
 * make their calls through the pointers in that table.
 */
#include "transcribe/sherpa_library.h"

#include <fmt/format.h>

#include "base/shared_library.h"

namespace transcribe::sherpa_library {
namespace {

std::expected<const Api*, std::string> load() {
  auto library = base::shared_library::open_first({kFileName}, "the speech library");
  if (!library) return std::unexpected(library.error());
  // Static, because the returned pointer is used after load() has ended.
  static Api api{};
  base::shared_library::Symbols symbols(*library);
  symbols.bind(api.version, "SherpaOnnxGetVersionStr");
  symbols.bind(api.create_recognizer, "SherpaOnnxCreateOfflineRecognizer");
  symbols.bind(api.destroy_recognizer, "SherpaOnnxDestroyOfflineRecognizer");
  symbols.bind(api.create_stream, "SherpaOnnxCreateOfflineStream");
  symbols.bind(api.destroy_stream, "SherpaOnnxDestroyOfflineStream");
  symbols.bind(api.accept_waveform, "SherpaOnnxAcceptWaveformOffline");
  symbols.bind(api.decode, "SherpaOnnxDecodeOfflineStream");
  symbols.bind(api.result_json, "SherpaOnnxGetOfflineStreamResultAsJson");
  symbols.bind(api.destroy_result_json, "SherpaOnnxDestroyOfflineStreamResultJson");
  symbols.bind(api.create_vad, "SherpaOnnxCreateVoiceActivityDetector");
  symbols.bind(api.destroy_vad, "SherpaOnnxDestroyVoiceActivityDetector");
  symbols.bind(api.vad_accept_waveform, "SherpaOnnxVoiceActivityDetectorAcceptWaveform");
  symbols.bind(api.vad_empty, "SherpaOnnxVoiceActivityDetectorEmpty");
  symbols.bind(api.vad_pop, "SherpaOnnxVoiceActivityDetectorPop");
  symbols.bind(api.vad_front, "SherpaOnnxVoiceActivityDetectorFront");
  symbols.bind(api.destroy_segment, "SherpaOnnxDestroySpeechSegment");
  symbols.bind(api.vad_flush, "SherpaOnnxVoiceActivityDetectorFlush");
  // Checked after the last bind, so a table with an entry reported missing is not handed out.
  if (!symbols.missing().empty()) return std::unexpected(fmt::format("the speech library lacks {}", symbols.missing()));
  return &api;
}

}  // namespace

const std::expected<const Api*, std::string>& api() {
  // C++ runs this initialiser once even when threads race to it. A failure is kept as well, so a
  // failed open is not tried again in this process.
  static const std::expected<const Api*, std::string> loaded = load();
  return loaded;
}

}  // namespace transcribe::sherpa_library
