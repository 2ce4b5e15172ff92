/*
 * Keeps a recording's sidecar on disk and answers questions about its raw audio. The setters share
 * one path: check the id, take the process-wide lock, read the sidecar, change it in memory, then
 * replace the file through a temporary one. Reads go through a single reader that separates system
 * errors from damaged data by the error code. A separate in-memory set, with its own lock, records
 * which recordings are being written.
 */
#include "recordings/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/atomic.h"
#include "base/stored_file.h"
#include "recordings/sidecar_json.h"
#include "recordings/text.h"

namespace audio::recording {
namespace fs = std::filesystem;

std::string_view status_name(RecordingStatus status) {
  switch (status) {
    case RecordingStatus::recording: return "recording";
    case RecordingStatus::completed: return "completed";
    case RecordingStatus::cancelled: return "cancelled";
  }
  // Reached just for a value outside the enum, since each named status returns from the switch.
  return "recording";
}

std::string IoError::text() const {
  if (code == 0) return message;
  return fmt::format("{} (os error {})", message, code);
}

bool IoError::storage_full() const { return code == ENOSPC || code == EDQUOT; }

// The number is kept beside the text because storage_full() decides by code, not by message.
IoError IoError::from_errno(int code) { return IoError{code, std::system_category().message(code)}; }

IoError IoError::invalid_data(std::string message) { return IoError{0, std::move(message)}; }

bool is_valid_id(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<void, AudioError> validate_id(std::string_view id) {
  if (is_valid_id(id)) return {};
  return std::unexpected(AudioError::unknown(fmt::format("not a recording id: {}", id)));
}

fs::path audio_dir(const fs::path& data_dir) { return data_dir / "audio"; }

fs::path pcm_path(const fs::path& data_dir, std::string_view id) {
  return audio_dir(data_dir) / (std::string(id) + ".pcm");
}

fs::path sidecar_path(const fs::path& data_dir, std::string_view id) {
  return audio_dir(data_dir) / (std::string(id) + ".json");
}

// The id is checked before it becomes part of a path. The error_code overload keeps a failed
// lookup from throwing, so a missing file and an unreadable folder give the same storage error.
std::expected<fs::path, AudioError> audio_file(const fs::path& data_dir, std::string_view id) {
  if (auto ok = validate_id(id); !ok) return std::unexpected(ok.error());
  fs::path path = pcm_path(data_dir, id);
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return path;
  return std::unexpected(AudioError::storage(fmt::format("recording {} has no audio on disk", id)));
}

std::uint64_t samples_to_read(const Sidecar& sidecar) {
  // The writer's in-memory bound: the most a running recording's count can trail.
  constexpr std::uint64_t kUncounted = 9'600'000;
  // A WAV file's sizes are 32-bit, its header 44 bytes.
  constexpr std::uint64_t kWavLimit = (0xffffffffull - 44) / 2;
  // With a sampleCount of 16000, a completed recording gives 16000, while a running or cancelled
  // one gives 9616000. The cap is (4294967295 - 44) / 2 = 2147483625 samples of two bytes each.
  std::uint64_t bound = sidecar.sampleCount;
  if (sidecar.status != RecordingStatus::completed) bound += kUncounted;
  return std::min(bound, kWavLimit);
}

std::string sidecar_text(const Sidecar& s) { return sidecar_json::pretty(sidecar_json::to_json(s)); }

std::expected<Sidecar, std::string> parse_sidecar(std::string_view text) { return sidecar_json::parse(text); }

namespace {

// The whole sidecar; errors keep the system's number, a file that is not
// regular or too large is damaged data.
std::expected<std::string, IoError> read_whole(const fs::path& path) {
  auto bytes = stored_file::read(path, stored_file::kSmallJsonLimit);
  if (!bytes) {
    const auto& e = bytes.error();
    // These two numbers become code 0, so callers see damaged data and text() adds no "(os error
    // ...)" ending.
    if (e.code == EFBIG || e.code == EINVAL) return std::unexpected(IoError::invalid_data(e.text));
    return std::unexpected(IoError::from_errno(e.code));
  }
  return std::move(*bytes);
}

// write() may take fewer bytes than asked, so the loop drops what was taken and sends the rest. An
// interrupted call is retried; another error ends the loop with part of the data possibly in the
// file.
std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<Sidecar, IoError> read_sidecar(const fs::path& path) {
  auto text = read_whole(path);
  if (!text) return std::unexpected(text.error());
  if (!text::valid_utf8(*text)) return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
  // Form feed and vertical tab are skipped here because JSON does not count them as white space. A
  // file with nothing else in it gets its own message instead of a parse error.
  std::size_t start = text->find_first_not_of(" \t\r\n\f\v");
  if (start == std::string::npos) return std::unexpected(IoError::invalid_data("empty sidecar"));
  auto parsed = sidecar_json::parse(std::string_view(*text).substr(start));
  if (!parsed) return std::unexpected(IoError::invalid_data(parsed.error()));
  return std::move(*parsed);
}

std::expected<void, IoError> write_sidecar_atomic(const fs::path& path, const Sidecar& sidecar) {
  std::string bytes = sidecar_text(sidecar);
  fs::path temp = atomic::temp_path(path);
  // Used for each failure up to the rename. Removing a temporary file that was never created does
  // no harm, as the result is ignored and the first error is the one returned.
  auto fail = [&](IoError error) -> std::expected<void, IoError> {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(std::move(error));
  };
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(IoError::from_errno(errno));
  auto written = write_all(fd, bytes);
  // Flushing comes before the rename, so the sidecar's name is not moved to contents that may not
  // have reached the disk. The close still runs after a failed write, and its own error counts
  // only if nothing failed earlier.
  if (written && ::fsync(fd) != 0) written = std::unexpected(IoError::from_errno(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(IoError::from_errno(errno));
  if (!written) return fail(written.error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(IoError::from_errno(errno));
  return {};
}

namespace {

// The setters' shared read-modify-write. The lock spans reading through renaming; otherwise two
// setters could both start from the old sidecar and the later write would undo the earlier change.
// The file is rebuilt from the struct, so keys the struct does not hold are lost. A failed read
// returns before the change is applied.
template <class Change>
std::expected<void, AudioError> change_sidecar(const fs::path& data_dir, std::string_view id, Change change) {
  if (auto ok = validate_id(id); !ok) return std::unexpected(ok.error());
  fs::path path = sidecar_path(data_dir, id);
  std::lock_guard held(SIDECAR_LOCK);
  auto sidecar = read_sidecar(path);
  if (!sidecar) return std::unexpected(AudioError::storage(sidecar.error().text()));
  change(*sidecar);
  if (auto written = write_sidecar_atomic(path, *sidecar); !written)
    return std::unexpected(AudioError::storage(written.error().text()));
  return {};
}

}  // namespace

std::expected<void, AudioError> set_transcript(const fs::path& data_dir, std::string_view id,
                                               std::optional<std::string> transcript) {
  return change_sidecar(data_dir, id, [&](Sidecar& s) { s.transcript = std::move(transcript); });
}

std::expected<void, AudioError> set_language(const fs::path& data_dir, std::string_view id,
                                             std::optional<std::string> language) {
  return change_sidecar(data_dir, id, [&](Sidecar& s) { s.language = std::move(language); });
}

std::expected<void, AudioError> set_entry_id(const fs::path& data_dir, std::string_view id, std::string entry_id) {
  return change_sidecar(data_dir, id, [&](Sidecar& s) { s.entryId = std::move(entry_id); });
}

std::expected<void, AudioError> set_label(const fs::path& data_dir, std::string_view id,
                                          std::optional<std::string> label) {
  // Normalised before the lock is taken: "  Notes " is stored as "Notes", and a label of blanks
  // becomes null like an absent one.
  std::optional<std::string> normalised;
  if (label) {
    std::string_view trimmed = text::trim(*label);
    if (!trimmed.empty()) normalised = std::string(trimmed);
  }
  return change_sidecar(data_dir, id, [&](Sidecar& s) { s.label = std::move(normalised); });
}

std::expected<void, AudioError> set_pinned(const fs::path& data_dir, std::string_view id, bool pinned) {
  return change_sidecar(data_dir, id, [&](Sidecar& s) { s.pinned = pinned; });
}

std::expected<void, AudioError> set_cue_span(const fs::path& data_dir, std::string_view id,
                                             std::optional<audio::cue::CueSpan> span) {
  return change_sidecar(data_dir, id, [&](Sidecar& s) {
    s.cueSpan = span;
    // Without this reset, storing no span would leave cue_span() falling back to the old mask.
    s.cueMaskMs.reset();
  });
}

namespace {
// This lock guards the set alone and is independent of SIDECAR_LOCK. The transparent comparison
// lets find() take a string_view without building a string.
std::mutex g_writing_lock;
std::set<std::string, std::less<>> g_writing;
}  // namespace

bool is_being_written(std::string_view id) {
  std::lock_guard held(g_writing_lock);
  return g_writing.find(id) != g_writing.end();
}

// The set holds no count: marking an id twice and clearing it once leaves it unmarked. Clearing an
// id that is not there does nothing.
void mark_being_written(std::string_view id, bool writing) {
  std::lock_guard held(g_writing_lock);
  if (writing)
    g_writing.emplace(id);
  else if (auto it = g_writing.find(id); it != g_writing.end())
    g_writing.erase(it);
}

std::optional<audio::cue::CueSpan> cue_span(const fs::path& data_dir, std::string_view id) {
  // Reading only, but still never a path built from something that is not an id.
  if (!is_valid_id(id)) return std::nullopt;
  // No lock is needed because the writer renames a finished file into place, so a reader gets the
  // old sidecar or the new one, not a mixture. An old mask of 250 is returned as 0 to 250.
  auto sidecar = read_sidecar(sidecar_path(data_dir, id));
  if (!sidecar) return std::nullopt;
  if (sidecar->cueSpan) return sidecar->cueSpan;
  if (sidecar->cueMaskMs) return audio::cue::CueSpan{0, *sidecar->cueMaskMs};
  return std::nullopt;
}

}  // namespace audio::recording
