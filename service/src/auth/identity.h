// Bearer tokens: 256 random bits handed out once, kept only as their SHA-256, valid for a sliding
// period after their last use, revocable. The tokens that descend from one sign-in form a family:
// exchanging a token retires it (after a short grace) and signing out revokes the whole family, on
// every instance. Validated tokens are remembered for a few seconds so the hot read paths do not
// touch the database on every request; a revocation clears them everywhere through the bus.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "service/src/auth/accounts.h"
#include "service/src/bus/event_bus.h"

namespace quarn {

// Bus channel of revocations: "family:<id>" or "user:<handle>".
inline constexpr const char* kRevocationsChannel = "revocations";
// How long an exchanged token keeps working, so the app's requests already under way do not fail.
inline constexpr std::int64_t kExchangeGraceMs = 60'000;

class Identity {
 public:
  Identity(Database& db, EventBus& bus, std::int64_t ttl_ms, std::int64_t refresh_window_ms);

  // A fresh token for `handle`, the first of a new family (the user is created when new).
  kinlet::Result<std::string> issue(const std::string& handle,
                                    const std::optional<std::string>& display_name);
  // The handle a token acts for, or nothing when it is unknown, expired or revoked.
  kinlet::Result<std::optional<std::string>> authenticate(const std::string& token);
  // Without blocking: the handle when the token was validated a moment ago.
  std::optional<std::string> authenticate_cached(const std::string& token);
  // The handle of a token that may be exchanged for a new one (valid, or expired within the window).
  kinlet::Result<std::optional<std::string>> refresh_proof(const std::string& token);
  // A new token of the same family in exchange for `token`, which is retired; nothing when it cannot
  // be exchanged (unknown, revoked, exchanged before, or expired beyond the window).
  kinlet::Result<std::optional<std::string>> exchange(const std::string& token);
  // Revokes the token's family, or with `everywhere` every token of its user.
  kinlet::Status revoke(const std::string& token, bool everywhere = false);
  // The family a valid token belongs to.
  kinlet::Result<std::optional<std::string>> family_of(const std::string& token);
  Accounts& accounts() { return store_; }
  // Every token of `handle` ends, whose rows are gone already (a deleted account): this instance
  // forgets them at once, and the others and the user's open streams hear of it on the bus.
  void announce_user_gone(const std::string& handle);

 private:
  // Here at once; on the other instances (and for open streams) through the bus.
  void announce(const std::string& revocation);
  // Drops what this instance remembers of the tokens a revocation ends.
  void forget(const std::string& revocation);
  // A token's SHA-256 as raw bytes: the cache's key, made without hex text on every request.
  using Digest = std::array<unsigned char, 32>;
  struct DigestHash {
    std::size_t operator()(const Digest& d) const;
  };
  // Nothing only when OpenSSL cannot hash: the token is then simply not remembered.
  static std::optional<Digest> digest_of(const std::string& token);
  // Drops what is remembered of one token; the caller holds `mutex_`.
  void forget_token(const std::string& token);
  struct Cached {
    std::string handle, family;
    std::int64_t expires_at;
    std::chrono::steady_clock::time_point checked_at;
  };
  Accounts store_;
  EventBus& bus_;
  std::int64_t ttl_ms_, refresh_window_ms_;
  std::mutex mutex_;
  std::unordered_map<Digest, Cached, DigestHash> cache_;
  Subscription revocations_;
};

}  // namespace quarn
