/*
 * Gives the rest of the program typed views of the data linked into it, without copying: each span
 * runs from a start symbol to its matching end symbol.
 */
#include "platform/embedded.h"

extern "C" {
extern const std::uint8_t murrelet_page_blob[];
extern const std::uint8_t murrelet_page_blob_end[];
extern const std::uint8_t murrelet_file_config_json[];
extern const std::uint8_t murrelet_file_config_json_end[];
extern const std::uint8_t murrelet_file_icon_rgba[];
extern const std::uint8_t murrelet_file_icon_rgba_end[];
}

namespace shell::embedded {
namespace {

// The last, empty entry keeps the array valid even when the generated index has no lines;
// page_entries() leaves it out of the count.
const assets::Entry kEntries[] = {
#include "page_index.inc"
    {nullptr, 0, 0, 0},
};

// The end symbol marks one past the last byte, so the difference is the size.
std::span<const std::uint8_t> between(const std::uint8_t* begin, const std::uint8_t* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::span<const assets::Entry> page_entries() {
  return {kEntries, sizeof kEntries / sizeof kEntries[0] - 1};
}
std::span<const std::uint8_t> page_blob() { return between(murrelet_page_blob, murrelet_page_blob_end); }
std::span<const std::uint8_t> config_json() {
  return between(murrelet_file_config_json, murrelet_file_config_json_end);
}
std::span<const std::uint8_t> icon_rgba() { return between(murrelet_file_icon_rgba, murrelet_file_icon_rgba_end); }

}  // namespace shell::embedded
