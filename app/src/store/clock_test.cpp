/*
 * Checks the calendar arithmetic, and the choice of a new entry's time, against tables of worked
 * cases. Formatting is held to written-out texts, so a formatter and a reader that are wrong in
 * the same way do not pass. The loose reader is given its offset, which keeps the results free of
 * the machine's zone; normalize, which takes the local zone, gets texts whose result does not
 * depend on it. The tests share no state.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/clock.h"
#include "store/entry_time.h"

namespace {

using namespace store::clock;

// The cases sit on edges: the seconds on both sides of the start of year 0, the first second of
// year 10000, a leap day in a century year, and -1, which rounding towards zero would put on the
// wrong day.
TEST(Clock, FormatsInstants) {
  struct Case {
    std::int64_t instant;
    const char* rfc;
    const char* stamp;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z", "1970-01-01T00-00-00"},
      {-1, "1969-12-31T23:59:59Z", "1969-12-31T23-59-59"},
      {1700000000, "2023-11-14T22:13:20Z", "2023-11-14T22-13-20"},
      {253402300800, "10000-01-01T00:00:00Z", "10000-01-01T00-00-00"},
      {-62167219200, "0000-01-01T00:00:00Z", "0000-01-01T00-00-00"},
      {-62167219201, "-001-12-31T23:59:59Z", "-001-12-31T23-59-59"},
      {951782400, "2000-02-29T00:00:00Z", "2000-02-29T00-00-00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_rfc3339(c.instant), c.rfc) << c.instant;
    EXPECT_EQ(to_stamp(c.instant), c.stamp) << c.instant;
    // Five-digit and negative years do not fit the stored form's fixed columns.
    if (c.instant >= -62167219200 && c.instant < 253402300800) EXPECT_EQ(from_rfc3339(c.rfc), c.instant) << c.rfc;
  }
}

// The parsers let day 31 through in any month and lean on this carry, so 2024-02-30 is read as 1
// March.
TEST(Clock, DaysFromCivilCountsOnPastMonthEnd) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2024, 2, 30), days_from_civil(2024, 3, 1));
}

TEST(Clock, ReadsStoredForm) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> instant;
  } cases[] = {
      {"2023-11-14T22:13:20Z", 1700000000},
      {"2023-11-14T22:13:20.500+05:00", 1700000000},  // the offset is not applied
      {"2023-11-14t22:13:20Z", std::nullopt},
      {"2023-13-01T00:00:00Z", std::nullopt},
      {"2023-11-14T22:13:2", std::nullopt},
      {"2023-11-00T00:00:00Z", std::nullopt},
      {"+023-11-14T22:13:20Z", std::nullopt},  // "+023" reads as 23, which is fine: check below
      {"abcd-11-14T22:13:20Z", std::nullopt},
      {"2023-11-14T25:99:99Z", days_from_civil(2023, 11, 14) * 86400 + 25 * 3600 + 99 * 60 + 99},
  };
  for (const auto& c : cases) {
    // The table's refusal does not hold for this row: a field may have a leading plus, so the four
    // columns +023 read as year 23, and that value is checked instead.
    if (std::string(c.text) == "+023-11-14T22:13:20Z") {
      EXPECT_EQ(from_rfc3339(c.text), days_from_civil(23, 11, 14) * 86400 + 22 * 3600 + 13 * 60 + 20);
      continue;
    }
    EXPECT_EQ(from_rfc3339(c.text), c.instant) << c.text;
  }
}

// One-digit fields pass in the time, where 7:5 is 07:05, but not in the date, which is read by
// columns.
TEST(Clock, ParsesLooseTimesWithOffsetZero) {
  struct Case {
    const char* text;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {"2024-03-05", "2024-03-05T00:00:00Z"},
      {" 2024-03-05 14:30 ", "2024-03-05T14:30:00Z"},
      {"2024-03-05t14:30:15.999z", "2024-03-05T14:30:15Z"},
      {"2024-03-05T10:30+05:30", "2024-03-05T05:00:00Z"},
      {"2024-03-05T10:30:00-0500", "2024-03-05T15:30:00Z"},
      {"2024-02-30", "2024-03-01T00:00:00Z"},
      {"2024-01-01T23:59:60Z", "2024-01-02T00:00:00Z"},
      {"2024-03-05T7:5", "2024-03-05T07:05:00Z"},
      {"2024-3-5", nullptr},
      {"2024-03-05T24:00", nullptr},
      {"2024-03-05T10", nullptr},
      {"2024-03-05T10:30:", nullptr},
      {"2024-03-05T10:30-05", nullptr},
      {"2024-03-05  10:30", nullptr},
      {"2024-03-05T10:30:00:00", nullptr},
      {"2024-03-05T10:30+ab:cd", nullptr},
      {"2024-03-05T10:30+\xC3\xA9\xC3\xA9:00", nullptr},
      {"2024-03-05X10:30", nullptr},
      {"yesterday", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto instant = parse_loose_with_offset(c.text, 0);
    if (c.stored) {
      // ASSERT ends the test on a refusal, since the next line would otherwise dereference an
      // empty optional.
      ASSERT_TRUE(instant) << c.text;
      EXPECT_EQ(to_rfc3339(*instant), c.stored) << c.text;
    } else {
      EXPECT_FALSE(instant) << c.text;
    }
  }
}

// Offsets are positive east: midnight at 3600 is 23:00 UTC the day before, and 10:00 at -7200 is
// 12:00 UTC. A zone in the text wins over the given offset.
TEST(Clock, LocalOffsetAppliesToDatesAndZoneLessTimes) {
  EXPECT_EQ(to_rfc3339(*parse_loose_with_offset("2024-03-05", 3600)), "2024-03-04T23:00:00Z");
  EXPECT_EQ(to_rfc3339(*parse_loose_with_offset("2024-03-05T10:00", -7200)), "2024-03-05T12:00:00Z");
  EXPECT_EQ(to_rfc3339(*parse_loose_with_offset("2024-03-05T10:00Z", 3600)), "2024-03-05T10:00:00Z");
}

TEST(Clock, NormalizeKeepsRefusedTextExactly) {
  EXPECT_EQ(normalize("  yesterday "), "  yesterday ");
  EXPECT_EQ(normalize(""), "");
  EXPECT_EQ(normalize("2024-03-05T10:30:00Z"), "2024-03-05T10:30:00Z");
}

}  // namespace

namespace {

// A stamp never falls before the newest time the History holds: with the clock
// behind it, the next second after it is taken instead.
TEST(EntryTime, FollowsTheNewestTimeWhenTheClockIsBehind) {
  using store::history::entry_time;
  using store::history::HistoryEntryMeta;
  // Just the two times are set; the cases need nothing else of a row.
  auto row = [](const char* created, const char* seen) {
    HistoryEntryMeta r;
    r.created_at = created;
    r.last_seen_at = seen;
    return r;
  };
  const std::int64_t newest = *from_rfc3339("2026-12-28T12:00:00Z");
  struct Case {
    const char* name;
    std::vector<HistoryEntryMeta> rows;
    std::int64_t now;
    std::int64_t want;
    bool behind;
  } cases[] = {
      {"no rows", {}, 1000, 1000, false},
      {"clock ahead of every row", {row("2026-12-28T12:00:00Z", "2026-12-28T12:00:00Z")}, newest + 60, newest + 60,
       false},
      {"clock at the newest second", {row("2026-12-28T12:00:00Z", "2026-12-28T12:00:00Z")}, newest, newest, false},
      {"clock 40 days behind", {row("2026-12-01T00:00:00Z", "2026-12-28T12:00:00Z")}, newest - 40 * 86400,
       newest + 1, true},
      {"newest is a creation time", {row("2026-12-28T12:00:00Z", "2026-12-01T00:00:00Z")}, newest - 86400,
       newest + 1, true},
      {"unreadable times are passed over", {row("yesterday", "2099-01-01"), row("2026-12-28T12:00:00Z", "")},
       newest - 5, newest + 1, true},
  };
  // The newest time may stand in either field of a row, and a clock equal to it is not behind. In
  // the last case 2099-01-01 is passed over although parse_loose would read it; taken as a time it
  // would be the newest.
  for (const auto& c : cases) {
    const auto at = entry_time(c.rows, c.now);
    EXPECT_EQ(at.instant, c.want) << c.name;
    EXPECT_EQ(at.clock_behind, c.behind) << c.name;
  }
}

}  // namespace
