#include "context_extractor/dates.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/temp_home.h"

namespace kinlet::context {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct TimestampCase {
  const char* text;
  std::optional<int64_t> unix_ms;  // none: not RFC 3339
};

TEST(ParseRfc3339, AcceptsDateTimesWithAZoneAndNothingElse) {
  const TimestampCase cases[] = {
      {"2025-03-07T10:00:00Z", 1741341600000},
      {"2025-03-07T10:00:00.250Z", 1741341600250},
      {"2025-03-07t10:00:00z", 1741341600000},
      {"2025-03-07 10:00:00Z", 1741341600000},
      {"2025-03-07T11:30:00+01:30", 1741341600000},
      {"2025-03-07T05:00:00-05:00", 1741341600000},
      {"2025-03-07T10:00:00.123456789123Z", 1741341600123},
      {"2016-12-31T23:59:60Z", 1483228800000},  // a leap second
      {"2025-03-07T10:00:00", std::nullopt},    // no zone
      {"2025-03-07", std::nullopt},
      {"2025-03-07 10:00:00", std::nullopt},  // SQLite's own form has no zone
      {"2025-3-7T10:00:00Z", std::nullopt},
      {"2025-02-30T10:00:00Z", std::nullopt},
      {"2025-03-07T24:00:00Z", std::nullopt},
      {"2025-03-07T10:00:00.Z", std::nullopt},
      {"2025-03-07T10:00:00+0100", std::nullopt},
      {"2025-03-07T10:00:00Z trailing", std::nullopt},
      {"1741341600", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_EQ(parsed.has_value(), c.unix_ms.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(std::chrono::duration_cast<milliseconds>(parsed->time_since_epoch()).count(), *c.unix_ms)
          << c.text;
    }
  }
}

TEST(ParseDay, TakesWholeIsoDatesOnly) {
  EXPECT_EQ(parse_day("2025-03-07"), date::year{2025} / 3 / 7);
  EXPECT_EQ(parse_day("2024-02-29"), date::year{2024} / 2 / 29);
  for (const char* bad : {"2025-02-29", "2025-03-07 10:00:00", "07.03.2025", "", "2025-13-01"}) {
    EXPECT_FALSE(parse_day(bad).has_value()) << bad;
  }
}

TEST(LocalToday, FollowsTheLocalTimeZone) {
  // Fourteen hours apart: for ten hours of every day the two zones are on different dates, and for
  // the rest they agree. Either way each answer is the UTC date shifted by its zone's offset.
  for (const char* zone : {"UTC0", "XXX-14", "YYY+12"}) {
    test_support::ScopedEnv tz("TZ", zone);
    const auto before = std::chrono::system_clock::now();
    const auto today = local_today();
    const int offset_hours = std::string(zone) == "XXX-14" ? 14 : (std::string(zone) == "YYY+12" ? -12 : 0);
    const auto expected =
        date::year_month_day{date::floor<date::days>(before + std::chrono::hours(offset_hours))};
    const auto after = date::year_month_day{
        date::floor<date::days>(std::chrono::system_clock::now() + std::chrono::hours(offset_hours))};
    EXPECT_TRUE(today == expected || today == after) << zone;
  }
}

}  // namespace
}  // namespace kinlet::context
