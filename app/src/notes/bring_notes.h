#pragma once
// Notes of the older layout lie directly in the data directory ("pad.md",
// copies of unreadable pads, the note files in "history"). When a notes folder
// is opened or chosen they are copied into it through a staging folder, every
// copy checked byte for byte, and then the old files are moved aside into
// "before-0.7.0" so they are neither brought in twice nor lost.
#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct AppContext;

namespace notes {

// Whether `folder` holds notes of the older layout; every failure counts as no.
bool holds_notes(const std::filesystem::path& folder);

// The data directory when it holds older notes, else none.
std::optional<std::filesystem::path> old_notes(AppContext& app);

// Copies what the notes folder still lacks; answers the number of files planned.
// The old location is never changed.
std::expected<std::size_t, std::string> bring_notes(const std::filesystem::path& old_location,
                                                    const std::filesystem::path& notes_folder);

// Moves the older layout's files into "before-0.7.0" (or a stamped name when
// that exists); problems go to the log only.
void set_aside(const std::filesystem::path& old_location);

// Older notes that were too large to bring in (more than a note may hold), as
// display paths of where they lie now (the set-aside folder once they moved
// there); each is answered once.
std::vector<std::string> take_left_behind();

// Whether two paths name the same folder: equal canonical paths, or, when either
// cannot be resolved, equal components.
bool same_location(const std::filesystem::path& a, const std::filesystem::path& b);

namespace bring_notes_detail {
// Numbers the staging folders of this process.
extern std::atomic<std::uint64_t> NEXT;
}  // namespace bring_notes_detail

}  // namespace notes
