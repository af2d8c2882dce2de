#include "context_extractor/dates.h"

#include <ctime>
#include <sstream>

namespace kinlet::context {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads `width` digits at `at`; none when any of them is not a digit.
std::optional<int> digits(std::string_view text, size_t at, size_t width) {
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool char_at(std::string_view text, size_t at, std::string_view allowed) {
  return at < text.size() && allowed.find(text[at]) != std::string_view::npos;
}

}  // namespace

date::year_month_day local_today() {
  // Picks up the zone as it is now (TZ may name another zone than at start).
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    return date::year_month_day{date::floor<date::days>(std::chrono::system_clock::now())};
  }
  return date::year{local.tm_year + 1900} / date::month{static_cast<unsigned>(local.tm_mon + 1)} /
         date::day{static_cast<unsigned>(local.tm_mday)};
}

std::string day_text(date::year_month_day day) {
  return date::format("%Y-%m-%d", date::sys_days{day});
}

std::optional<date::year_month_day> parse_day(std::string_view text) {
  std::istringstream in{std::string(text)};
  date::year_month_day day{};
  in >> date::parse("%Y-%m-%d", day);
  if (in.fail() || in.peek() != std::char_traits<char>::eof() || !day.ok()) return std::nullopt;
  return day;
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
  // full-date "T" partial-time time-offset, with "t" and " " accepted for the separator and "z" for
  // the zone as RFC 3339 allows.
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !char_at(text, 4, "-") ||
      !char_at(text, 7, "-") || !char_at(text, 10, "Tt ") || !char_at(text, 13, ":") ||
      !char_at(text, 16, ":")) {
    return std::nullopt;
  }
  size_t at = 19;
  std::chrono::nanoseconds fraction{0};
  if (char_at(text, at, ".")) {
    ++at;
    const size_t first = at;
    int64_t scale = 100'000'000;
    while (at < text.size() && is_digit(text[at])) {
      fraction += std::chrono::nanoseconds{(text[at] - '0') * scale};  // digits past nanoseconds drop
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  std::chrono::minutes offset{0};
  if (char_at(text, at, "Zz")) {
    ++at;
  } else if (char_at(text, at, "+-")) {
    const bool negative = text[at] == '-';
    const auto offset_hours = digits(text, at + 1, 2);
    const auto offset_minutes = digits(text, at + 4, 2);
    if (!offset_hours || !offset_minutes || !char_at(text, at + 3, ":") || *offset_hours > 23 ||
        *offset_minutes > 59) {
      return std::nullopt;
    }
    offset = std::chrono::hours{*offset_hours} + std::chrono::minutes{*offset_minutes};
    if (negative) offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                 date::day{static_cast<unsigned>(*day)}};
  // A second of 60 is a leap second; it counts as the first second of the next minute.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return Instant{date::sys_days{ymd}} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
         std::chrono::seconds{*second} + fraction - offset;
}

}  // namespace kinlet::context
