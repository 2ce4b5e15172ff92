/*
 * Connects the recording operations to the layers below through two registrations: a service
 * object for retention runs and deletions, and a callback that writes an entry id onto a
 * recording. Both forward straight to the recording code and keep no state of their own. Failures
 * cross this boundary as plain text, so an AudioError is reduced to its message on the way out.
 */
#include "recordings/install.h"

#include <memory>

#include "base/context.h"
#include "notes/recordings.h"
#include "recordings/files.h"
#include "recordings/operations.h"
#include "store/recording_stamp.h"

namespace audio {
namespace {

// Passes a success through with its value moved, and replaces an AudioError by its message().
template <class T>
std::expected<T, std::string> as_text(std::expected<T, AudioError> result) {
  if (!result) return std::unexpected(result.error().message());
  // An expected<void> has no value to hand on, and if constexpr keeps std::move from being
  // instantiated on void.
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

class Recordings final : public RecordingsService {
 public:
  std::expected<std::uint32_t, std::string> apply_recordings_retention(AppContext& app) override {
    return audio::apply_recordings_retention(app);
  }
  std::expected<std::uint32_t, std::string> apply_confirmed_recordings_retention(AppContext& app, std::uint32_t count,
                                                                                 std::uint32_t keep_days,
                                                                                 bool off) override {
    return audio::apply_confirmed_recordings_retention(app, count, keep_days, off);
  }
  std::expected<std::uint32_t, std::string> preview_recordings_retention(AppContext& app, std::uint32_t count,
                                                                         std::uint32_t keep_days, bool off) override {
    return audio::preview_recordings_retention(app, count, keep_days, off);
  }
  std::expected<void, std::string> delete_recording(AppContext& app, std::string_view id) override {
    return as_text(audio::delete_recording(app, id));
  }
  std::expected<void, std::string> clear_recordings(AppContext& app, const std::vector<std::string>& ids,
                                                   bool audio_only) override {
    // The interface reports only success or failure, so the number cleared is dropped here;
    // as_text would have kept it.
    auto cleared = audio::clear_recordings(app, ids, audio_only);
    if (!cleared) return std::unexpected(cleared.error().message());
    return {};
  }
};

}  // namespace

void install_recordings(AppContext&) {
  set_recordings_service(std::make_shared<Recordings>());
  store::set_recording_stamp([](const std::filesystem::path& data_dir, std::string_view recording_id,
                                std::string_view entry_id) -> std::expected<void, std::string> {
    return as_text(recording::set_entry_id(data_dir, recording_id, std::string(entry_id)));
  });
}

}  // namespace audio
