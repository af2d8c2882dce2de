// Wall-clock helpers: epoch milliseconds and their ISO 8601 form.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace quarn {

// Milliseconds since the Unix epoch by the system clock, which can step back when the clock is
// set.
inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline std::string iso8601(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  // The milliseconds come from ms % 1000: 1500 gives "1970-01-01T00:00:01.500Z".
  std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms % 1000));
  return out;
}

inline constexpr std::int64_t kMinute = 60'000;
inline constexpr std::int64_t kHour = 60 * kMinute;
inline constexpr std::int64_t kDay = 24 * kHour;

}  // namespace quarn
