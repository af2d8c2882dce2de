/*
 * Reads and writes the invites table. of lists an owner's codes with their status, oldest first,
 * with the code breaking ties. create adds a code as available. owner looks up who a code belongs
 * to, answering none for an unknown code.
 */
#include "service/src/routes/invites/invite_store.h"

namespace quarn {

kinlet::Result<std::vector<InviteRow>> InviteStore::of(const std::string& owner) {
  auto r = db_.run("SELECT code, status FROM invites WHERE owner = ? ORDER BY created_at, code", {owner});
  if (!r) return kinlet::error(r.error());
  std::vector<InviteRow> out;
  for (const auto& row : *r) out.push_back(InviteRow{row[0].value_or(""), row[1].value_or("")});
  return out;
}

kinlet::Status InviteStore::create(const std::string& owner, const std::string& code, std::int64_t now) {
  return db_.exec("INSERT INTO invites (code, owner, status, created_at) VALUES (?, ?, 'available', ?)",
                  {code, owner, now});
}

kinlet::Result<std::optional<std::string>> InviteStore::owner(const std::string& code) {
  auto r = db_.run("SELECT owner FROM invites WHERE code = ?", {code});
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return std::optional<std::string>{};
  // The column value is passed through as read.
  return std::optional<std::string>{r->front()[0]};
}

}  // namespace quarn
