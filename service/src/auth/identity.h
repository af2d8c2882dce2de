// Bearer tokens: 256 random bits handed out once, kept only as their SHA-256, valid for a sliding
// period after their last use, revocable. Validated tokens are remembered for a few seconds so the
// hot read paths do not touch the database on every request.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "service/src/auth/accounts.h"

namespace quarn {

enum class TokenCheck { valid, missing, refused };

class Identity {
 public:
  Identity(Database& db, std::int64_t ttl_ms, std::int64_t refresh_window_ms)
      : store_(db), ttl_ms_(ttl_ms), refresh_window_ms_(refresh_window_ms) {}

  // A fresh token for `handle` (the user is created when new).
  kinlet::Result<std::string> issue(const std::string& handle,
                                    const std::optional<std::string>& display_name);
  // The handle a token acts for, or nothing when it is unknown, expired or revoked.
  kinlet::Result<std::optional<std::string>> authenticate(const std::string& token);
  // Without blocking: the handle when the token was validated a moment ago.
  std::optional<std::string> authenticate_cached(const std::string& token);
  // The handle of a token that may be exchanged for a new one (valid, or expired within the window).
  kinlet::Result<std::optional<std::string>> refresh_proof(const std::string& token);
  kinlet::Status revoke(const std::string& token);
  Accounts& accounts() { return store_; }

 private:
  struct Cached {
    std::string handle;
    std::int64_t expires_at;
    std::chrono::steady_clock::time_point checked_at;
  };
  Accounts store_;
  std::int64_t ttl_ms_, refresh_window_ms_;
  std::mutex mutex_;
  std::unordered_map<std::string, Cached> cache_;  // by token hash
};

}  // namespace quarn
