#pragma once
// What retention runs and the exit hook need of the recordings: applying and
// previewing their limits, and carrying out deferred deletions. The recordings
// subsystem registers its implementation at start-up; until it does, a stand-in
// removes nothing and says so in the log.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct AppContext;

namespace audio {

class RecordingsService {
 public:
  virtual ~RecordingsService() = default;
  // `audio::apply_recordings_retention`: the settings' limits; the number removed.
  virtual std::expected<std::uint32_t, std::string> apply_recordings_retention(AppContext& app) = 0;
  // `audio::apply_confirmed_recordings_retention`: the given limits; the number removed.
  virtual std::expected<std::uint32_t, std::string> apply_confirmed_recordings_retention(
      AppContext& app, std::uint32_t count, std::uint32_t keep_days, bool off) = 0;
  // `audio::preview_recordings_retention`: how many the limits would remove.
  virtual std::expected<std::uint32_t, std::string> preview_recordings_retention(AppContext& app,
                                                                                 std::uint32_t count,
                                                                                 std::uint32_t keep_days,
                                                                                 bool off) = 0;
  // `audio::delete_recording` and `audio::clear_recordings`; errors as display text.
  virtual std::expected<void, std::string> delete_recording(AppContext& app, std::string_view id) = 0;
  virtual std::expected<void, std::string> clear_recordings(AppContext& app, const std::vector<std::string>& ids,
                                                           bool audio_only) = 0;
};

void set_recordings_service(std::shared_ptr<RecordingsService> service);
// The registered service, or the stand-in.
std::shared_ptr<RecordingsService> recordings_service();

}  // namespace audio
