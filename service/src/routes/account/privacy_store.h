// A user's own say over the presence list, as stored on their users row: invisible (out of everyone
// else's list and suggestions) and a pause until a time (everyone else sees only online or away).
// Every client publishing for the user goes through the same list, so the service enforces both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/src/store/database.h"

namespace quarn {

// The longest pause, from when it is set.
inline constexpr std::int64_t kMaxPause = 30LL * 24 * 3'600'000;

struct Privacy {
  bool invisible = false;
  std::int64_t paused_until = 0;  // epoch ms; 0 (or a time gone by) for not paused

  // Whether others, now, see nothing of what the user works on (nor their shared session).
  bool withholds_work(std::int64_t now) const { return invisible || paused_until > now; }
  bool operator==(const Privacy&) const = default;
};

class PrivacyStore {
 public:
  explicit PrivacyStore(Database& db) : db_(db) {}

  // Nothing when the user is unknown.
  kinlet::Result<std::optional<Privacy>> of(const std::string& handle);
  // Stores it and marks the user's presence entry and sessions changed, in one transaction, so every
  // instance's list takes it in as it would a publish.
  kinlet::Status set(const std::string& handle, const Privacy& privacy);

 private:
  Database& db_;
};

}  // namespace quarn
