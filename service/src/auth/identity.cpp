/*
 * Issues, validates, exchanges and revokes bearer tokens over Accounts, with an in-memory cache of
 * recently validated tokens keyed by the token's raw SHA-256. authenticate tries the cache, then
 * the database, slides the expiry and refills the cache. exchange and revoke change rows and drop
 * cache entries. announce clears this instance's cache and publishes on the revocations channel,
 * and the subscription made in the constructor passes other instances' messages to forget. mutex_
 * guards only cache_, and database calls run outside it.
 */
#include "service/src/auth/identity.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "service/src/auth/crypto.h"
#include "service/src/clock.h"

namespace quarn {
namespace {

// How long a validation is trusted without asking the database again. A token revoked on another
// instance stops working here within this time; on this instance at once.
constexpr auto kCacheFor = std::chrono::seconds(10);
constexpr std::size_t kCacheLimit = 100000;

// Only the exact shape random_hex(32) produces passes: 64 lower-case hex characters. Upper case or
// any other length is refused before any hashing or lookup.
bool well_formed(const std::string& token) {
  if (token.size() != 64) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::optional<Identity::Digest> Identity::digest_of(const std::string& token) {
  // Fetched once and a context kept per thread: OpenSSL's implicit fetch takes a lock and allocates
  // on every digest, which showed on the presence read.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // Each thread owns its context, so concurrent calls need no lock. EVP_DigestInit_ex2 resets the
  // context on every call.
  thread_local const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  Digest out{};
  unsigned int size = 0;
  if (!sha256 || !ctx || !EVP_DigestInit_ex2(ctx.get(), sha256, nullptr) ||
      !EVP_DigestUpdate(ctx.get(), token.data(), token.size()) ||
      !EVP_DigestFinal_ex(ctx.get(), out.data(), &size)) {
    return std::nullopt;
  }
  return out;
}

std::size_t Identity::DigestHash::operator()(const Digest& d) const {
  // The digest's bytes are uniformly spread already.
  std::size_t h = 0;
  // The first sizeof(size_t) bytes of the digest serve as the hash, and memcpy avoids an unaligned
  // read.
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

void Identity::forget_token(const std::string& token) {
  if (const auto key = digest_of(token)) cache_.erase(*key);
}

// revocations_ is declared last, so it subscribes after the cache and mutex exist. It is also
// destroyed first, which cancels the handler before they go.
Identity::Identity(Database& db, EventBus& bus, std::int64_t ttl_ms, std::int64_t refresh_window_ms)
    : store_(db),
      bus_(bus),
      ttl_ms_(ttl_ms),
      refresh_window_ms_(refresh_window_ms),
      revocations_(bus.subscribe(kRevocationsChannel, [this](const std::string& what) { forget(what); })) {}

void Identity::forget(const std::string& revocation) {
  // A message without a colon is ignored. Any kind other than "family" is matched against the
  // handle, so "user:x" drops every cached token of x.
  const auto colon = revocation.find(':');
  if (colon == std::string::npos) return;
  const std::string kind = revocation.substr(0, colon), value = revocation.substr(colon + 1);
  std::lock_guard lock(mutex_);
  // This walks the whole cache, one entry per recently validated token.
  std::erase_if(cache_, [&](const auto& entry) {
    return kind == "family" ? entry.second.family == value : entry.second.handle == value;
  });
}

kinlet::Result<std::string> Identity::issue(const std::string& handle,
                                            const std::optional<std::string>& display_name) {
  const auto now = now_ms();
  if (auto s = store_.ensure_user(handle, display_name, now); !s) return kinlet::error(s.error());
  // The token itself is returned once and never stored: only its SHA-256 goes into the row. A
  // fresh random_hex(16) becomes the new family id.
  std::string token = random_hex(32);
  if (auto s = store_.insert_token(sha256_hex(token), handle, random_hex(16), now, now + ttl_ms_); !s) {
    return kinlet::error(s.error());
  }
  return token;
}

kinlet::Result<std::optional<std::string>> Identity::exchange(const std::string& token) {
  if (!well_formed(token)) return std::optional<std::string>{};
  const auto hash = sha256_hex(token);
  auto found = store_.find_token(hash);
  if (!found) return kinlet::error(found.error());
  const auto now = now_ms();
  // A token stays exchangeable until refresh_window_ms_ after its expiry. With expiry 1,000,000
  // and a window of 600,000, it is refused from 1,600,000 on.
  if (!*found || (*found)->revoked || (*found)->retired || (*found)->expires_at + refresh_window_ms_ <= now) {
    return std::optional<std::string>{};
  }
  // Retiring first makes a race of two exchanges of one token yield one new token.
  auto retired = store_.retire_token(hash, now + kExchangeGraceMs);
  if (!retired) return kinlet::error(retired.error());
  // False means another caller retired the token between find_token and here, and that caller gets
  // the new token.
  if (!*retired) return std::optional<std::string>{};
  {
    std::lock_guard lock(mutex_);
    // Dropping the cache entry makes the next authenticate read the shortened expiry from the row
    // instead of the cached one.
    forget_token(token);
  }
  std::string fresh = random_hex(32);
  // The new token keeps the old one's handle and family, so a later family revocation ends both.
  if (auto s = store_.insert_token(sha256_hex(fresh), (*found)->handle, (*found)->family, now, now + ttl_ms_);
      !s) {
    return kinlet::error(s.error());
  }
  return std::optional<std::string>{fresh};
}

kinlet::Result<std::optional<std::string>> Identity::family_of(const std::string& token) {
  if (!well_formed(token)) return std::optional<std::string>{};
  auto found = store_.find_token(sha256_hex(token));
  if (!found) return kinlet::error(found.error());
  if (!*found) return std::optional<std::string>{};
  return std::optional<std::string>{(*found)->family};
}

std::optional<std::string> Identity::authenticate_cached(const std::string& token) {
  if (!well_formed(token)) return std::nullopt;
  const auto key = digest_of(token);
  if (!key) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto it = cache_.find(*key);
  if (it == cache_.end()) return std::nullopt;
  // A stale entry is not erased here; the caller falls back to the database path in authenticate.
  if (std::chrono::steady_clock::now() - it->second.checked_at > kCacheFor ||
      it->second.expires_at <= now_ms()) {
    return std::nullopt;
  }
  return it->second.handle;
}

kinlet::Result<std::optional<std::string>> Identity::authenticate(const std::string& token) {
  // A cache hit skips both the database and the expiry slide.
  if (auto hit = authenticate_cached(token)) return hit;
  if (!well_formed(token)) return std::optional<std::string>{};
  const auto hash = sha256_hex(token);
  auto found = store_.find_token(hash);
  if (!found) return kinlet::error(found.error());
  const auto now = now_ms();
  // A retired token still passes here until its shortened expiry. Anything rejected also loses its
  // cache entry.
  if (!*found || (*found)->revoked || (*found)->expires_at <= now) {
    std::lock_guard lock(mutex_);
    forget_token(token);
    return std::optional<std::string>{};
  }
  auto expires_at = (*found)->expires_at;
  // Sliding expiry, written at most about once an hour per token (or at half the lifetime when shorter).
  // A retired token never slides: it was exchanged, and its grace ends when it ends.
  const auto step = std::min<std::int64_t>(kHour, ttl_ms_ / 2);
  // With a ttl of 30 days the step is one hour, so the row is rewritten only when the expiry is
  // below now + 30 days − 1 hour. With a ttl of one hour the step is 30 minutes.
  if (!(*found)->retired && expires_at < now + ttl_ms_ - step) {
    expires_at = now + ttl_ms_;
    if (auto s = store_.extend_token(hash, expires_at); !s) return kinlet::error(s.error());
  }
  std::lock_guard lock(mutex_);
  // Past kCacheLimit entries the whole cache is cleared rather than evicted one entry at a time.
  if (cache_.size() > kCacheLimit) cache_.clear();
  if (const auto key = digest_of(token)) {
    // The cached expiry is the possibly extended one, so authenticate_cached honours the slide.
    cache_[*key] = Cached{(*found)->handle, (*found)->family, expires_at, std::chrono::steady_clock::now()};
  }
  return std::optional<std::string>{(*found)->handle};
}

kinlet::Result<std::optional<std::string>> Identity::refresh_proof(const std::string& token) {
  if (!well_formed(token)) return std::optional<std::string>{};
  auto found = store_.find_token(sha256_hex(token));
  if (!found) return kinlet::error(found.error());
  // These are the same checks as exchange, but nothing is changed, so the proof can be asked for
  // any number of times.
  if (!*found || (*found)->revoked || (*found)->retired ||
      (*found)->expires_at + refresh_window_ms_ <= now_ms()) {
    return std::optional<std::string>{};
  }
  return std::optional<std::string>{(*found)->handle};
}

kinlet::Status Identity::revoke(const std::string& token, bool everywhere) {
  // A malformed or unknown token makes this a success with nothing revoked.
  if (!well_formed(token)) return {};
  auto found = store_.find_token(sha256_hex(token));
  if (!found) return kinlet::error(found.error());
  if (!*found) return {};
  // The message matches the row update below: everywhere revokes by handle, otherwise by family.
  const std::string revocation = everywhere ? "user:" + (*found)->handle : "family:" + (*found)->family;
  if (auto s = everywhere ? store_.revoke_user((*found)->handle) : store_.revoke_family((*found)->family);
      !s) {
    return s;
  }
  // The announcement is made only after the database write succeeded.
  announce(revocation);
  return {};
}

void Identity::announce_user_gone(const std::string& handle) {
  announce("user:" + handle);
}

void Identity::announce(const std::string& revocation) {
  // Forgetting locally first clears this instance's cache even if bus delivery is late. With a
  // local bus the subscribed forget then runs again and erases nothing new.
  forget(revocation);
  bus_.publish(kRevocationsChannel, revocation);
}

}  // namespace quarn
