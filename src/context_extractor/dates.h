// Calendar days and instants as the activity database writes them.
#pragma once

#include <date/date.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kinlet::context {

using Instant = date::sys_time<std::chrono::nanoseconds>;

// Today's date in the machine's local time zone.
date::year_month_day local_today();

// "YYYY-MM-DD".
std::string day_text(date::year_month_day day);

// A whole "%Y-%m-%d" text; none for anything else.
std::optional<date::year_month_day> parse_day(std::string_view text);

// An RFC 3339 date-time with a "Z" or numeric offset ("2025-03-07T10:15:00.250+01:00"); none for
// anything else, including a date without a time or a time without an offset.
std::optional<Instant> parse_rfc3339(std::string_view text);

}  // namespace kinlet::context
