/*
 * Turns whole UTC seconds into calendar text and back. Formatting splits an instant into a day
 * number and a second of the day, then turns the day number into a date; reading checks the
 * fields, counts the days with days_from_civil and adds the time. Stored text is read by fixed
 * columns with its zone passed over, while typed text has its zone, or else the local offset,
 * subtracted. The two date conversions undo each other and must change together.
 */
#include "store/clock.h"

#include <time.h>

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "store/text.h"

namespace store::clock {
namespace {

// Rounds towards negative infinity, where C++ division rounds towards zero. For -1 / 86400 the
// quotient 0 is lowered to -1, so an instant before 1970 falls on the earlier day and its second
// of the day stays at 0 or above.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t z) {
  // Day 0 moves from 1970-01-01 to 0000-03-01, so a year starts in March and its leap day comes
  // last. An input of 0 gives era 4, day 135080 of the era, year 369 and day 306 of that year: 1
  // January, for which the year goes up by one to 1970.
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Leap days are taken out before the division by 365. On the era's last day, 146096, that leaves
  // 145999 and year 399; without it the result would be year 400, outside the era.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), static_cast<unsigned>(m), static_cast<unsigned>(d)};
}

struct Parts {
  Civil date;
  unsigned hour, minute, second;
};

Parts split(std::int64_t instant) {
  const std::int64_t days = floor_div(instant, 86400);
  const std::int64_t sod = instant - days * 86400;
  return {civil_from_days(days), static_cast<unsigned>(sod / 3600), static_cast<unsigned>((sod % 3600) / 60),
          static_cast<unsigned>(sod % 60)};
}

// Zero-filled to four characters, the sign counting as one (-1 -> "-001").
std::string year_text(std::int64_t year) { return fmt::format("{:04}", year); }

// A decimal field with at most one leading sign.
std::optional<std::int64_t> signed_field(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint64_t> digits_value(std::string_view s) {
  if (!ascii_digits(s)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With d = 6 the
    // largest value let through is 1844674407370955160.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

std::uint64_t now_unix() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Reads the clock anew, so a value paired with an earlier now_unix may belong to the next second.
std::uint32_t now_subsec_nanos() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<std::uint32_t>(ns % 1'000'000'000);
}

std::int64_t local_offset_secs() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = month;
  // The day is added unchecked, so one past the month's end runs on into the next month: 30
  // February 2024 gives day 366 of the year begun in March 2023, the same count as 1 March 2024.
  // The month must be 1 to 12.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string to_rfc3339(std::int64_t instant) {
  const Parts p = split(instant);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year_text(p.date.year), p.date.month, p.date.day,
                     p.hour, p.minute, p.second);
}

std::string to_stamp(std::int64_t instant) {
  const Parts p = split(instant);
  return fmt::format("{}-{:02}-{:02}T{:02}-{:02}-{:02}", year_text(p.date.year), p.date.month, p.date.day,
                     p.hour, p.minute, p.second);
}

std::optional<std::int64_t> from_rfc3339(std::string_view t) {
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  auto year = signed_field(t.substr(0, 4));
  auto month = signed_field(t.substr(5, 2));
  auto day = signed_field(t.substr(8, 2));
  auto hour = signed_field(t.substr(11, 2));
  auto minute = signed_field(t.substr(14, 2));
  auto second = signed_field(t.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The time fields have no range test and are simply added, so 25:99:99 lands on the next day.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  return days_from_civil(*year, static_cast<std::uint32_t>(*month), static_cast<std::uint32_t>(*day)) * 86400 +
         *hour * 3600 + *minute * 60 + *second;
}

std::optional<std::int64_t> parse_loose_with_offset(std::string_view text, std::int64_t local_offset) {
  const std::string_view t = store::text::trim(text);
  if (t.size() < 10) return std::nullopt;
  const std::string_view y = t.substr(0, 4), mo = t.substr(5, 2), d = t.substr(8, 2);
  if (!ascii_digits(y) || y.size() != 4 || t[4] != '-' || !ascii_digits(mo) || t[7] != '-' || !ascii_digits(d))
    return std::nullopt;
  const auto year = static_cast<std::int64_t>(*digits_value(y));
  const auto month = static_cast<std::uint32_t>(*digits_value(mo));
  const auto day = static_cast<std::uint32_t>(*digits_value(d));
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const std::int64_t midnight = days_from_civil(year, month, day) * 86400;
  // A bare date is local midnight: 2024-03-05 at offset 3600 is 2024-03-04T23:00:00Z.
  if (t.size() == 10) return midnight - local_offset;

  const char sep = t[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  const std::string_view rest = t.substr(11);

  std::size_t zone_at = std::string_view::npos;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    // A minus counts as a zone sign from index 5 on, the length of hh:mm. In 10:30-0500 it is
    // found there; in 7:5-0500 it stays in the minute field, which then fails the digit test.
    if (c == '+' || c == 'Z' || c == 'z' || (c == '-' && i >= 5)) {
      zone_at = i;
      break;
    }
  }
  std::string_view clock_part = zone_at == std::string_view::npos ? rest : rest.substr(0, zone_at);
  const std::string_view zone = zone_at == std::string_view::npos ? std::string_view{} : rest.substr(zone_at);
  // The fraction goes after the zone has been cut off, or the zone would go with it.
  if (auto dot = clock_part.find('.'); dot != std::string_view::npos) clock_part = clock_part.substr(0, dot);

  std::string_view fields[4];
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t colon = clock_part.find(':', start);
    // Four slots for at most three valid fields let the count below refuse a fourth; this test
    // stops a fifth from being written past the array.
    if (count == 4) return std::nullopt;
    fields[count++] = clock_part.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count < 2 || count > 3) return std::nullopt;
  const auto hour = digits_value(fields[0]);
  const auto minute = digits_value(fields[1]);
  const auto second = count == 3 ? digits_value(fields[2]) : std::optional<std::uint64_t>(0);
  if (!hour || !minute || !second) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::int64_t offset = 0;
  if (zone.empty()) {
    offset = local_offset;
  } else if (zone == "Z" || zone == "z") {
    offset = 0;
  } else {
    const bool west = zone[0] == '-';
    // The sign may be any one character; what follows must be hhmm once colons go.
    std::size_t at = 0;
    store::text::next_code_point(zone, at);
    std::string digits;
    for (char c : zone.substr(at))
      if (c != ':') digits.push_back(c);
    if (digits.size() != 4 || !ascii_digits(digits)) return std::nullopt;
    const std::int64_t hh = (digits[0] - '0') * 10 + (digits[1] - '0');
    const std::int64_t mm = (digits[2] - '0') * 10 + (digits[3] - '0');
    // The offset is positive east and is subtracted at the end: 10:30-0500 gives -18000 and so
    // 15:30 UTC.
    offset = (hh * 3600 + mm * 60) * (west ? -1 : 1);
  }
  return midnight + static_cast<std::int64_t>(*hour) * 3600 + static_cast<std::int64_t>(*minute) * 60 +
         static_cast<std::int64_t>(*second) - offset;
}

std::optional<std::int64_t> parse_loose(std::string_view text) {
  return parse_loose_with_offset(text, local_offset_secs());
}

// Refused text comes back with its outer spaces too, as the trimming stays inside the reader.
std::string normalize(std::string_view text) {
  if (auto instant = parse_loose(text)) return to_rfc3339(*instant);
  return std::string(text);
}

}  // namespace store::clock
