// Users, their bearer tokens (kept only as hashes) and the sign-in returns already used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/src/store/database.h"

namespace quarn {

struct TokenRecord {
  std::string handle;
  std::int64_t expires_at = 0;
  bool revoked = false;
  std::string family;    // the tokens descended from one sign-in
  bool retired = false;  // exchanged for a newer one: still usable until it expires, never exchanged again
};

class Accounts {
 public:
  explicit Accounts(Database& db) : db_(db) {}

  // Creates the user on first sight; a display name given later replaces none.
  kinlet::Status ensure_user(const std::string& handle, const std::optional<std::string>& display_name,
                             std::int64_t now);
  kinlet::Result<bool> exists(const std::string& handle);
  kinlet::Status insert_token(const std::string& hash, const std::string& handle, const std::string& family,
                              std::int64_t now, std::int64_t expires_at);
  // Marks the token exchanged and ends it by `until` at the latest; false when it was already
  // exchanged (a second exchange of one token is refused).
  kinlet::Result<bool> retire_token(const std::string& hash, std::int64_t until);
  kinlet::Status revoke_family(const std::string& family);
  kinlet::Status revoke_user(const std::string& handle);
  kinlet::Result<std::optional<TokenRecord>> find_token(const std::string& hash);
  // Only ever moves the expiry later, and never a retired token's (an exchange in a race with a use
  // must not give the old token a new life).
  kinlet::Status extend_token(const std::string& hash, std::int64_t expires_at);
  kinlet::Status revoke_token(const std::string& hash);
  // Records a sign-in state's nonce; false when it was used before (a replayed sign-in return).
  kinlet::Result<bool> use_sign_in_state(const std::string& nonce, std::int64_t expires_at);
  kinlet::Status prune(std::int64_t now);

 private:
  Database& db_;
};

}  // namespace quarn
