// The latest turns each user shares of their agent session. A share not refreshed for a minute
// counts as stopped.
#pragma once

#include <optional>
#include <string>

#include "service/src/clock.h"
#include "service/src/store/database.h"

namespace quarn {

inline constexpr std::int64_t kLiveSessionFresh = kMinute;

struct LiveSessionRow {
  std::string record;  // JSON object: turns, project, model, summary, guestEnabled, updatedAt
  std::int64_t updated_at = 0;
};

class LiveSessionStore {
 public:
  explicit LiveSessionStore(Database& db) : db_(db) {}
  kinlet::Status put(const std::string& handle, const std::string& record, std::int64_t now);
  // The share when it is still fresh at `now`.
  kinlet::Result<std::optional<LiveSessionRow>> current(const std::string& handle, std::int64_t now);
  kinlet::Status remove(const std::string& handle);
  kinlet::Status prune(std::int64_t before);

 private:
  Database& db_;
};

}  // namespace quarn
