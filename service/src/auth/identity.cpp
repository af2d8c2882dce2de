#include "service/src/auth/identity.h"

#include "service/src/auth/crypto.h"
#include "service/src/clock.h"

namespace quarn {
namespace {

// How long a validation is trusted without asking the database again. A token revoked on another
// instance stops working here within this time; on this instance at once.
constexpr auto kCacheFor = std::chrono::seconds(10);
constexpr std::size_t kCacheLimit = 100000;

bool well_formed(const std::string& token) {
  if (token.size() != 64) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

kinlet::Result<std::string> Identity::issue(const std::string& handle,
                                            const std::optional<std::string>& display_name) {
  const auto now = now_ms();
  if (auto s = store_.ensure_user(handle, display_name, now); !s) return kinlet::error(s.error());
  std::string token = random_hex(32);
  if (auto s = store_.insert_token(sha256_hex(token), handle, now, now + ttl_ms_); !s) {
    return kinlet::error(s.error());
  }
  return token;
}

std::optional<std::string> Identity::authenticate_cached(const std::string& token) {
  if (!well_formed(token)) return std::nullopt;
  const auto hash = sha256_hex(token);
  std::lock_guard lock(mutex_);
  const auto it = cache_.find(hash);
  if (it == cache_.end()) return std::nullopt;
  if (std::chrono::steady_clock::now() - it->second.checked_at > kCacheFor ||
      it->second.expires_at <= now_ms()) {
    return std::nullopt;
  }
  return it->second.handle;
}

kinlet::Result<std::optional<std::string>> Identity::authenticate(const std::string& token) {
  if (auto hit = authenticate_cached(token)) return hit;
  if (!well_formed(token)) return std::optional<std::string>{};
  const auto hash = sha256_hex(token);
  auto found = store_.find_token(hash);
  if (!found) return kinlet::error(found.error());
  const auto now = now_ms();
  if (!*found || (*found)->revoked || (*found)->expires_at <= now) {
    std::lock_guard lock(mutex_);
    cache_.erase(hash);
    return std::optional<std::string>{};
  }
  auto expires_at = (*found)->expires_at;
  // Sliding expiry, written at most about once an hour per token (or at half the lifetime when shorter).
  const auto step = std::min<std::int64_t>(kHour, ttl_ms_ / 2);
  if (expires_at < now + ttl_ms_ - step) {
    expires_at = now + ttl_ms_;
    if (auto s = store_.extend_token(hash, expires_at); !s) return kinlet::error(s.error());
  }
  std::lock_guard lock(mutex_);
  if (cache_.size() > kCacheLimit) cache_.clear();
  cache_[hash] = Cached{(*found)->handle, expires_at, std::chrono::steady_clock::now()};
  return std::optional<std::string>{(*found)->handle};
}

kinlet::Result<std::optional<std::string>> Identity::refresh_proof(const std::string& token) {
  if (!well_formed(token)) return std::optional<std::string>{};
  auto found = store_.find_token(sha256_hex(token));
  if (!found) return kinlet::error(found.error());
  if (!*found || (*found)->revoked || (*found)->expires_at + refresh_window_ms_ <= now_ms()) {
    return std::optional<std::string>{};
  }
  return std::optional<std::string>{(*found)->handle};
}

kinlet::Status Identity::revoke(const std::string& token) {
  if (!well_formed(token)) return {};
  const auto hash = sha256_hex(token);
  {
    std::lock_guard lock(mutex_);
    cache_.erase(hash);
  }
  return store_.revoke_token(hash);
}

}  // namespace quarn
