#include "notes/recordings.h"

#include <mutex>

#include "platform/log.h"

namespace audio {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::retention";
constexpr std::string_view kUnavailable = "recordings are not available in this build";

// Removes nothing: there are no recordings to trim in this build.
class NoRecordings final : public RecordingsService {
 public:
  std::expected<std::uint32_t, std::string> apply_recordings_retention(AppContext&) override {
    logging::info(kTarget, "recordings retention is not available in this build; nothing removed");
    return 0u;
  }
  std::expected<std::uint32_t, std::string> apply_confirmed_recordings_retention(AppContext&, std::uint32_t,
                                                                                 std::uint32_t, bool) override {
    logging::info(kTarget, "recordings retention is not available in this build; nothing removed");
    return 0u;
  }
  std::expected<std::uint32_t, std::string> preview_recordings_retention(AppContext&, std::uint32_t, std::uint32_t,
                                                                         bool) override {
    return 0u;
  }
  // An error rather than a silent success, so the caller cannot take the recording for deleted.
  std::expected<void, std::string> delete_recording(AppContext&, std::string_view) override {
    return std::unexpected(std::string(kUnavailable));
  }
  std::expected<void, std::string> clear_recordings(AppContext&, const std::vector<std::string>&, bool) override {
    return std::unexpected(std::string(kUnavailable));
  }
};

std::mutex g_lock;
std::shared_ptr<RecordingsService> g_service;

}  // namespace

void set_recordings_service(std::shared_ptr<RecordingsService> service) {
  std::lock_guard lock(g_lock);
  g_service = std::move(service);
}

std::shared_ptr<RecordingsService> recordings_service() {
  std::lock_guard lock(g_lock);
  if (!g_service) g_service = std::make_shared<NoRecordings>();
  return g_service;
}

}  // namespace audio
