#pragma once
// The note store's calendar arithmetic: UTC instants in whole seconds, the stored
// RFC 3339 form, the file-name-safe stamp, and reading times a person typed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace store::clock {

// Whole seconds since the epoch; 0 when the system clock reads earlier.
std::uint64_t now_unix();
// Nanoseconds within the current second (0 before the epoch).
std::uint32_t now_subsec_nanos();
// The local zone's offset from UTC right now, positive east; 0 when unknown.
std::int64_t local_offset_secs();

std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

// "YYYY-MM-DDTHH:MM:SSZ".
std::string to_rfc3339(std::int64_t instant);
// "YYYY-MM-DDTHH-MM-SS": no colon, so it can stand in file names.
std::string to_stamp(std::int64_t instant);

// Reads the first 19 characters of the stored form; whatever follows is ignored.
std::optional<std::int64_t> from_rfc3339(std::string_view text);
// A date, or a date and time with an optional zone, as people write them.
std::optional<std::int64_t> parse_loose(std::string_view text);
// The stored form of what `parse_loose` reads, else the text unchanged.
std::string normalize(std::string_view text);

// The same rules with the local offset given; for tests and for `parse_loose`.
std::optional<std::int64_t> parse_loose_with_offset(std::string_view text, std::int64_t local_offset);

}  // namespace store::clock
