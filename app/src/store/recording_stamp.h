#pragma once
// How a commit tells a recording which History entry it went into. The
// recordings subsystem installs the real stamp; until then stamping does nothing
// and reports success, so commits are not held up by a missing neighbour.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace store {

// (data directory, recording id, entry id) -> success or the recording error's text.
using RecordingStamp = std::function<std::expected<void, std::string>(
    const std::filesystem::path& data_dir, std::string_view recording_id, std::string_view entry_id)>;

void set_recording_stamp(RecordingStamp stamp);
std::expected<void, std::string> stamp_recording(const std::filesystem::path& data_dir,
                                                 std::string_view recording_id, std::string_view entry_id);

}  // namespace store
