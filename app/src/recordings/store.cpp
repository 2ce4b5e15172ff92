/*
 * Lists, searches and deletes recordings, each a JSON sidecar and a raw audio file under one id in
 * the same folder. scan is the common source: list and recovered filter and sort its result, and
 * search starts from list. scan can also write, because a damaged sidecar with audio beside it is
 * set aside and rebuilt under SIDECAR_LOCK. discard and drop_audio check the id before building a
 * path from it and refuse a recording still being written. An in-memory list with its own lock
 * remembers recordings that heard nothing until drop_if_nothing_heard takes them off.
 */
#include "recordings/store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic.h"
#include "platform/log.h"
#include "recordings/text.h"

namespace audio::recording {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "murrelet_lib::audio::recording";
// Counted in code points, not bytes.
constexpr std::size_t kPreviewChars = 160;

// Empty when stat fails. The callers turn that into 0, so a recording without audio shows as
// having no length.
std::optional<std::uint64_t> raw_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Removes one file; one that is already gone counts as removed.
std::expected<void, AudioError> remove_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(AudioError::storage(IoError::from_errno(errno).text()));
}

std::expected<void, AudioError> refuse_live(std::string_view id) {
  if (!is_being_written(id)) return {};
  return std::unexpected(AudioError::storage(fmt::format("recording {} is still being recorded", id)));
}

// A read that got the file's bytes and found they are not a sidecar (invalid
// data carries no system error number); anything else is a failure to read.
bool is_damage(const IoError& error) { return error.code == 0; }

// The copies of a damaged sidecar kept beside it: "<id>.json.damaged" and
// "<id>.json.damaged-<n>". They hold the recording's transcript, so they go
// with it.
std::expected<void, AudioError> remove_damaged_copies(const fs::path& data_dir, std::string_view id) {
  const fs::path dir = audio_dir(data_dir);
  DIR* handle = ::opendir(dir.c_str());
  // A folder that cannot be opened counts as holding no copies, so discard does not fail over it.
  if (!handle) return {};
  // The ".json" in the prefix keeps neighbours apart: the id "twice" does not match
  // "twice-2.json.damaged".
  const std::string prefix = std::string(id) + ".json.damaged";
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(handle)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    // Takes "-2" and "-17" but not a bare "-", "-x" or ".bak", which are not forms that aside_path
    // makes.
    const bool numbered = rest.size() > 1 && rest[0] == '-' &&
                          rest.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
    // Names are gathered first and removed once the folder is closed, so it does not change while
    // readdir walks it.
    if (rest.empty() || numbered) names.emplace_back(name);
  }
  ::closedir(handle);
  for (const std::string& name : names)
    if (auto removed = remove_if_present(dir / name); !removed) return removed;
  return {};
}

// Guards g_never_heard, which lives in memory only and is empty again after a restart.
std::mutex g_never_heard_lock;
std::vector<std::string> g_never_heard;

// Where a damaged sidecar is kept: "<id>.json.damaged", or with "-2", "-3", ...
// when an earlier one is there already.
fs::path aside_path(const fs::path& sidecar) {
  fs::path aside = sidecar;
  aside += ".damaged";
  // symlink_status does not follow links, so a dangling link also counts as taken; otherwise the
  // rename would replace it.
  for (int n = 2; fs::exists(fs::symlink_status(aside)); ++n) {
    aside = sidecar;
    aside += fmt::format(".damaged-{}", n);
  }
  return aside;
}

// A sidecar that cannot be read must not hide its recording: while the audio is
// there, the damaged file is kept aside and a sidecar of an interrupted
// recording is written from the audio, so it is listed and can be recovered.
std::optional<Sidecar> recover_from_audio(const fs::path& dir, const std::string& id, const IoError& why) {
  // The id comes from a file name, so it is checked before new paths are built from it. A live
  // recording is left to its writer.
  if (!is_valid_id(id) || is_being_written(id)) return std::nullopt;
  struct stat audio {};
  const fs::path pcm = dir / (id + ".pcm");
  // Without a regular audio file there is nothing to rebuild from, and the damaged sidecar stays
  // where it is.
  if (::stat(pcm.c_str(), &audio) != 0 || !S_ISREG(audio.st_mode)) return std::nullopt;
  const fs::path path = dir / (id + ".json");
  // Held from the second read to the end of the rewrite, so that nobody else who takes this lock
  // can change the sidecar between the check and the rename.
  std::lock_guard held(SIDECAR_LOCK);
  // Another reader may have mended it meanwhile.
  if (auto again = read_sidecar(path)) return std::move(*again);
  const fs::path aside = aside_path(path);
  // Must come before the write below, which goes to the same path and would replace the damaged
  // bytes.
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    logging::warn(kTarget, "recording {}: its sidecar could not be read ({}) nor kept aside: {}", id, why.text(),
                  IoError::from_errno(errno).text());
    return std::nullopt;
  }
  Sidecar s;
  s.id = id;
  // This is the status that recovered looks for; list shows such a recording too.
  s.status = RecordingStatus::recording;
  // Two bytes make a sample: 32000 bytes are 16000 samples, which last 1000 ms at 16000 samples a
  // second.
  s.sampleCount = static_cast<std::uint64_t>(audio.st_size) / 2;
  const auto modified_ms = static_cast<std::uint64_t>(audio.st_mtim.tv_sec) * 1000 +
                           static_cast<std::uint64_t>(audio.st_mtim.tv_nsec) / 1'000'000;
  const std::uint64_t duration_ms = s.sampleCount * 1000 / kSampleRate;
  // The last change to the audio stands for the end of the recording, so the start is that time
  // less the duration. The comparison keeps the unsigned subtraction from wrapping when the
  // duration is the larger.
  s.startedAtMs = modified_ms > duration_ms ? modified_ms - duration_ms : 0;
  // When the write fails, the damaged file is renamed back, so a later scan meets it again and can
  // retry.
  if (auto written = write_sidecar_atomic(path, s); !written) {
    ::rename(aside.c_str(), path.c_str());
    logging::warn(kTarget, "recording {}: its sidecar could not be read ({}) nor written again: {}", id, why.text(),
                  written.error().text());
    return std::nullopt;
  }
  logging::warn(kTarget,
                "recording {}: its sidecar could not be read ({}); kept it at {} and recovered the recording "
                "from its audio as interrupted",
                id, why.text(), aside.string());
  return s;
}

}  // namespace

std::vector<Sidecar> scan(const fs::path& data_dir) {
  std::vector<Sidecar> out;
  fs::path dir = audio_dir(data_dir);
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return out;
  // A sidecar rewritten during the listing (a recovery, a setter's rename) may be met twice.
  std::set<std::string, std::less<>> seen;
  while (dirent* entry = ::readdir(handle)) {
    std::string_view name = entry->d_name;
    // The length test drops a file named just ".json", whose stem would be empty.
    if (!name.ends_with(".json") || name.size() <= 5) continue;
    std::string_view stem = name.substr(0, name.size() - 5);
    if (seen.contains(stem)) continue;
    auto sidecar = read_sidecar(dir / std::string(name));
    if (!sidecar) {
      // Only a sidecar that was read and does not parse is damaged. One that
      // could not be read at all (no permission, too many open files, an I/O
      // error) is left as it is and skipped this time: it is probably fine.
      if (!is_damage(sidecar.error())) {
        logging::warn(kTarget, "skipped sidecar {}: it could not be read: {}", (dir / std::string(name)).string(),
                      sidecar.error().text());
        continue;
      }
      if (auto recovered = recover_from_audio(dir, std::string(stem), sidecar.error())) {
        seen.emplace(stem);
        out.push_back(std::move(*recovered));
      }
      continue;
    }
    seen.emplace(stem);
    // Paths are built from the sidecar's id: one that is not a valid id, or names
    // another recording's files, is left alone.
    if (!is_valid_id(sidecar->id) || sidecar->id != stem) {
      logging::warn(kTarget, "skipped sidecar {}: its id \"{}\" does not name it", (dir / std::string(name)).string(),
                    sidecar->id);
      continue;
    }
    out.push_back(std::move(*sidecar));
  }
  ::closedir(handle);
  return out;
}

// Copies whole code points, so a character of several bytes is not cut in two. White space is only
// remembered, and written as one space once another word begins; so " a  b " gives "a b", with
// nothing at either end.
std::string preview_of(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  std::size_t at = 0;
  bool pending_space = false;
  while (at < text.size() && chars < kPreviewChars) {
    std::size_t start = at;
    char32_t c = text::next_code_point(text, at);
    if (text::is_white_space(c)) {
      if (!out.empty()) pending_space = true;
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      // The joining space counts as well: after 159 characters it is the 160th, and the check
      // below stops the next character from becoming the 161st.
      ++chars;
      pending_space = false;
      if (chars >= kPreviewChars) break;
    }
    out.append(text.substr(start, at - start));
    ++chars;
  }
  return out;
}

std::vector<RecordingMeta> list(const fs::path& data_dir) {
  std::vector<RecordingMeta> rows;
  for (Sidecar& s : scan(data_dir)) {
    // Cancelled recordings are left out here, so search, which starts from these rows, does not
    // find them either.
    if (s.status == RecordingStatus::cancelled) continue;
    RecordingMeta row;
    // Taken from the file and not from sampleCount, so a recording whose audio was dropped shows 0
    // bytes and 0 ms. It has to run before s.id is moved into the row.
    row.bytes = raw_size(pcm_path(data_dir, s.id)).value_or(0);
    // A sidecar may hold 0 for either number; counting it as 1 avoids a division by zero.
    std::uint64_t channels = s.channels == 0 ? 1 : s.channels;
    std::uint64_t rate = s.sampleRate == 0 ? 1 : s.sampleRate;
    // 64000 bytes in one channel at 16000 a second are 32000 samples, times 1000, over 16000,
    // which is 2000 ms. Multiplying before dividing by the rate keeps parts of a second.
    row.durationMs = ((row.bytes / 2) / channels) * 1000 / rate;
    if (s.transcript) {
      row.preview = preview_of(*s.transcript);
      // Compares byte lengths, so it is also true when only inner white space was collapsed: "two
      // words" has 11 bytes and its preview 9. Trimming keeps blanks at the ends from counting as
      // more text.
      row.hasMore = row.preview->size() < text::trim(*s.transcript).size();
    }
    row.id = std::move(s.id);
    row.startedAtMs = s.startedAtMs;
    row.status = s.status;
    row.source = std::move(s.source);
    row.language = std::move(s.language);
    row.entryId = std::move(s.entryId);
    row.pinned = s.pinned;
    row.label = std::move(s.label);
    rows.push_back(std::move(row));
  }
  // Being stable, the sort leaves recordings with the same start time in the order in which the
  // folder gave them.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const RecordingMeta& a, const RecordingMeta& b) { return a.startedAtMs > b.startedAtMs; });
  return rows;
}

std::vector<std::string> search(const fs::path& data_dir, std::string_view query) {
  std::vector<std::string> ids;
  std::string q = text::lower(text::trim(query));
  if (q.empty()) return ids;
  for (const RecordingMeta& row : list(data_dir)) {
    // A row carries only the preview, so the sidecar is read again to search the whole transcript.
    // One that no longer reads is passed over.
    auto sidecar = read_sidecar(sidecar_path(data_dir, row.id));
    if (!sidecar) continue;
    bool hit = (sidecar->label && text::lower(*sidecar->label).find(q) != std::string::npos) ||
               (sidecar->transcript && text::lower(*sidecar->transcript).find(q) != std::string::npos);
    if (hit) ids.push_back(row.id);
  }
  return ids;
}

std::expected<std::string, AudioError> transcript(const fs::path& data_dir, std::string_view id) {
  if (auto ok = validate_id(id); !ok) return std::unexpected(ok.error());
  auto sidecar = read_sidecar(sidecar_path(data_dir, id));
  if (!sidecar) return std::unexpected(AudioError::storage(fmt::format("no recording {}: {}", id, sidecar.error().text())));
  if (!sidecar->transcript) return std::unexpected(AudioError::storage(fmt::format("recording {} has no transcript", id)));
  return std::move(*sidecar->transcript);
}

std::vector<RecoveredRecording> recovered(const fs::path& data_dir) {
  std::vector<RecoveredRecording> rows;
  for (Sidecar& s : scan(data_dir)) {
    if (s.status != RecordingStatus::recording) continue;
    RecoveredRecording row;
    fs::path pcm = pcm_path(data_dir, s.id);
    // Measures the audio as it is now instead of using the sidecar's sampleCount; without audio it
    // is 0.
    row.sampleCount = raw_size(pcm).value_or(0) / 2;
    row.durationMs = row.sampleCount * 1000 / kSampleRate;
    row.path = pcm.string();
    row.id = std::move(s.id);
    row.startedAtMs = s.startedAtMs;
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const RecoveredRecording& a, const RecoveredRecording& b) {
    return a.startedAtMs < b.startedAtMs;
  });
  return rows;
}

bool exists(const fs::path& data_dir, std::string_view id) {
  if (!is_valid_id(id)) return false;
  // With an error_code, a check that fails answers false instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(sidecar_path(data_dir, id), ec);
}

std::expected<void, AudioError> discard(const fs::path& data_dir, std::string_view id) {
  if (auto ok = validate_id(id); !ok) return std::unexpected(ok.error());
  if (auto live = refuse_live(id); !live) return live;
  // The audio goes first: if that fails, the sidecar is still there, so the recording stays listed
  // and discard can be called again.
  if (auto removed = remove_if_present(pcm_path(data_dir, id)); !removed) return removed;
  if (auto removed = remove_if_present(sidecar_path(data_dir, id)); !removed) return removed;
  return remove_damaged_copies(data_dir, id);
}

std::expected<void, AudioError> drop_audio(const fs::path& data_dir, std::string_view id) {
  if (auto ok = validate_id(id); !ok) return std::unexpected(ok.error());
  if (auto live = refuse_live(id); !live) return live;
  return remove_if_present(pcm_path(data_dir, id));
}

std::uint32_t clear_ids(const fs::path& data_dir, const std::vector<std::string>& ids, bool audio_only,
                        const std::set<std::string>& excluded) {
  std::uint32_t cleared = 0;
  for (const std::string& id : ids) {
    if (excluded.contains(id) || !is_valid_id(id)) continue;
    auto sidecar = read_sidecar(sidecar_path(data_dir, id));
    // The pin is stored in the sidecar, so a recording whose sidecar does not read is kept.
    if (!sidecar || sidecar->pinned) continue;
    auto done = audio_only ? drop_audio(data_dir, id) : discard(data_dir, id);
    // A refusal, as for a live recording, is not counted and does not stop the ids after it.
    if (done) ++cleared;
  }
  return cleared;
}

void note_never_heard(std::string_view id) {
  std::lock_guard held(g_never_heard_lock);
  // An id is held once at most, so the single erase in drop_if_nothing_heard takes it off
  // completely.
  if (std::find(g_never_heard.begin(), g_never_heard.end(), id) == g_never_heard.end())
    g_never_heard.emplace_back(id);
}

bool is_never_heard(std::string_view id) {
  std::lock_guard held(g_never_heard_lock);
  return std::find(g_never_heard.begin(), g_never_heard.end(), id) != g_never_heard.end();
}

bool drop_if_nothing_heard(const fs::path& data_dir, std::string_view id, std::uint32_t utterances, bool cancelled) {
  bool was_there = false;
  {
    // The lock covers the list only and is released before files are removed. The id comes off
    // whatever happens next, so a second call answers false until the id is noted again.
    std::lock_guard held(g_never_heard_lock);
    auto it = std::find(g_never_heard.begin(), g_never_heard.end(), id);
    if (it != g_never_heard.end()) {
      was_there = true;
      g_never_heard.erase(it);
    }
  }
  if (!was_there || utterances != 0 || cancelled) return false;
  if (auto removed = discard(data_dir, id); !removed) {
    logging::warn(kTarget, "could not remove recording {}, which heard nothing: {}", id, removed.error().message());
    return false;
  }
  logging::info(kTarget, "recording {} heard nothing and produced nothing; not kept", id);
  return true;
}

std::uint32_t sweep_temp_files(const fs::path& data_dir) {
  fs::path dir = audio_dir(data_dir);
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return 0;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(handle)) names.emplace_back(entry->d_name);
  ::closedir(handle);

  std::uint32_t removed = 0;
  for (const std::string& name : names) {
    // Only leftovers of our own temporary-name rule, and never a write this
    // process has under way.
    if (!atomic::is_leftover_temp_name(name)) continue;
    fs::path path = dir / name;
    struct stat st {};
    // lstat looks at the entry itself, so a link is removed as a link and its target is left
    // alone. Directories are passed over, since unlink is not meant for them.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) {
      ++removed;
      logging::info(kTarget, "swept incomplete sidecar write {}", path.string());
    } else {
      logging::warn(kTarget, "could not sweep {}: {}", path.string(), IoError::from_errno(errno).text());
    }
  }
  return removed;
}

// Keys come out in the order of these assignments, and empty optionals become null, so each row
// has the same keys.
nlohmann::ordered_json to_json(const RecordingMeta& r) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = r.id;
  o["startedAtMs"] = r.startedAtMs;
  o["durationMs"] = r.durationMs;
  o["bytes"] = r.bytes;
  o["status"] = std::string(status_name(r.status));
  o["source"] = text_or_null(r.source);
  o["language"] = text_or_null(r.language);
  o["entryId"] = text_or_null(r.entryId);
  o["preview"] = text_or_null(r.preview);
  o["hasMore"] = r.hasMore;
  o["pinned"] = r.pinned;
  o["label"] = text_or_null(r.label);
  return o;
}

nlohmann::ordered_json to_json(const RecoveredRecording& r) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = r.id;
  o["startedAtMs"] = r.startedAtMs;
  o["durationMs"] = r.durationMs;
  o["sampleCount"] = r.sampleCount;
  o["path"] = r.path;
  return o;
}

// Starts as an array, so an empty list is written as [] and not as null.
nlohmann::ordered_json to_json(const std::vector<RecordingMeta>& rows) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

nlohmann::ordered_json to_json(const std::vector<RecoveredRecording>& rows) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

}  // namespace audio::recording
