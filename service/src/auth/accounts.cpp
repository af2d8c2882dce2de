/*
 * Keeps users, token rows and used sign-in nonces in SQL through the shared Database. Each method
 * is a single statement, except ensure_user, which reads and writes in one transaction when a
 * display name is given. Tokens are stored only under their hash. retire_token, extend_token and
 * use_sign_in_state put their conditions into the statement itself, so the check and the change
 * happen together.
 */
#include "service/src/auth/accounts.h"

#include "service/src/routes/presence/presence_store.h"

namespace quarn {

kinlet::Status Accounts::ensure_user(const std::string& handle,
                                     const std::optional<std::string>& display_name, std::int64_t now) {
  // The upsert keeps the first first_seen. Through COALESCE it replaces the stored display name
  // only with a non-null one, so a null leaves an existing name as it was.
  constexpr const char* kUpsert =
      "INSERT INTO users (handle, display_name, first_seen) VALUES (?, ?, ?) ON CONFLICT (handle) DO UPDATE "
      "SET display_name = COALESCE(excluded.display_name, users.display_name)";
  // Without a name nothing can change the presence entry, so one statement is enough.
  if (!display_name) return db_.exec(kUpsert, {handle, nullptr, now});
  // A new display name changes the user's presence entry: it is marked changed with it.
  return db_.transaction([&](SqlConnection& c) -> kinlet::Status {
    // The old name is read in the same transaction before the write, so the code can tell
    // afterwards whether it actually changed.
    auto before = c.query("SELECT display_name FROM users WHERE handle = ?", {handle});
    if (!before) return kinlet::error(before.error());
    if (auto s = c.exec(kUpsert, {handle, *display_name, now}); !s) return s;
    // The stored optional column is compared with the given optional, and an equal name skips the
    // presence stamp. A brand-new user (empty result) always goes on to stamp.
    if (!before->empty() && before->front()[0] == display_name) return {};
    // The stamp runs on the transaction's connection c, so it commits or rolls back together with
    // the name.
    return stamp_presence(c, handle);
  });
}

kinlet::Result<bool> Accounts::exists(const std::string& handle) {
  auto r = db_.run("SELECT 1 FROM users WHERE handle = ?", {handle});
  if (!r) return kinlet::error(r.error());
  return !r->empty();
}

kinlet::Status Accounts::insert_token(const std::string& hash, const std::string& handle,
                                      const std::string& family, std::int64_t now, std::int64_t expires_at) {
  return db_.exec("INSERT INTO tokens (hash, handle, family, created_at, expires_at) VALUES (?, ?, ?, ?, ?)",
                  {hash, handle, family, now, expires_at});
}

kinlet::Result<std::optional<TokenRecord>> Accounts::find_token(const std::string& hash) {
  // COALESCE(family, hash) makes a row without a family its own family. revoke_family matches that
  // case through its hash = ? branch.
  auto r = db_.run(
      "SELECT handle, expires_at, revoked, COALESCE(family, hash), retired FROM tokens WHERE hash = ?",
      {hash});
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return std::optional<TokenRecord>{};
  const auto& row = r->front();
  // Null text columns read as empty strings, and revoked and retired are true for any non-zero
  // value.
  return std::optional<TokenRecord>{TokenRecord{row[0].value_or(""), int_of(row[1]), int_of(row[2]) != 0,
                                                row[3].value_or(""), int_of(row[4]) != 0}};
}

kinlet::Result<bool> Accounts::retire_token(const std::string& hash, std::int64_t until) {
  // The expiry becomes the smaller of its current value and until. For example, expires_at
  // 5,000,000 with until 1,060,000 gives 1,060,000, while 900,000 stays. retired = 0 together with
  // RETURNING means only the first caller gets a row back.
  auto r = db_.run(
      "UPDATE tokens SET retired = 1, expires_at = CASE WHEN expires_at < ? THEN expires_at ELSE ? END WHERE "
      "hash = "
      "? AND retired = 0 RETURNING hash",
      {until, until, hash});
  if (!r) return kinlet::error(r.error());
  return !r->empty();
}

kinlet::Status Accounts::revoke_family(const std::string& family) {
  // Also matching on hash covers a row whose family column is null, which find_token reports with
  // its hash as the family.
  return db_.exec("UPDATE tokens SET revoked = 1 WHERE family = ? OR hash = ?", {family, family});
}

kinlet::Status Accounts::revoke_user(const std::string& handle) {
  return db_.exec("UPDATE tokens SET revoked = 1 WHERE handle = ?", {handle});
}

kinlet::Status Accounts::extend_token(const std::string& hash, std::int64_t expires_at) {
  // expires_at < ? only ever moves the expiry later, so a call with an earlier time changes
  // nothing.
  return db_.exec("UPDATE tokens SET expires_at = ? WHERE hash = ? AND expires_at < ? AND retired = 0",
                  {expires_at, hash, expires_at});
}

kinlet::Status Accounts::revoke_token(const std::string& hash) {
  return db_.exec("UPDATE tokens SET revoked = 1 WHERE hash = ?", {hash});
}

kinlet::Result<bool> Accounts::use_sign_in_state(const std::string& nonce, std::int64_t expires_at) {
  // On conflict no row is returned, so one nonce yields true at most once while its row exists.
  auto r = db_.run(
      "INSERT INTO used_sign_in_states (nonce, expires_at) VALUES (?, ?) ON CONFLICT (nonce) DO NOTHING "
      "RETURNING nonce",
      {nonce, expires_at});
  if (!r) return kinlet::error(r.error());
  return !r->empty();
}

kinlet::Status Accounts::prune(std::int64_t now) {
  // Once pruned, a nonce could be recorded again. The expiry passed to use_sign_in_state therefore
  // bounds how long a replay is detected.
  return db_.exec("DELETE FROM used_sign_in_states WHERE expires_at < ?", {now});
}

}  // namespace quarn
