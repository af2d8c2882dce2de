/*
 * Reads and writes the handoffs table. Handoffs have no delivered state: a row lasts until take
 * deletes it for its addressee or prune removes it by age. For that reason waiting_for counts
 * every row for the recipient.
 */
#include "service/src/routes/handoffs/handoff_store.h"

namespace quarn {

kinlet::Result<WaitingCounts> HandoffStore::waiting_for(const std::string& recipient,
                                                        const std::string& sender) {
  return count_waiting(db_, "handoffs WHERE recipient = ?", recipient, sender);
}

kinlet::Status HandoffStore::add(const std::string& id, const std::string& sender,
                                 const std::string& recipient, const std::string& summary,
                                 const std::string& context, std::int64_t now) {
  return db_.exec(
      "INSERT INTO handoffs (id, sender, recipient, summary, context, created_at) VALUES (?, ?, ?, ?, ?, "
      "?)",
      {id, sender, recipient, summary, context, now});
}

kinlet::Result<SqlRows> HandoffStore::of(const std::string& recipient) {
  return db_.run(
      "SELECT id, sender, summary, created_at FROM handoffs WHERE recipient = ? ORDER BY created_at",
      {recipient});
}

kinlet::Result<std::optional<std::pair<std::string, std::string>>> HandoffStore::take(
    const std::string& id, const std::string& recipient) {
  // Matching and removal happen in one DELETE with RETURNING, so of two accepts of the same id
  // only one receives the row.
  auto r = db_.run("DELETE FROM handoffs WHERE id = ? AND recipient = ? RETURNING sender, context",
                   {id, recipient});
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return std::optional<std::pair<std::string, std::string>>{};
  // A missing sender falls back to empty, and missing context falls back to "{}" so the caller
  // still parses an object.
  return std::optional{std::pair{r->front()[0].value_or(""), r->front()[1].value_or("{}")}};
}

// Ignores the recipient, letting settle tell a handoff addressed to someone else apart from one
// that does not exist.
kinlet::Result<bool> HandoffStore::exists(const std::string& id) {
  auto r = db_.run("SELECT 1 FROM handoffs WHERE id = ?", {id});
  if (!r) return kinlet::error(r.error());
  return !r->empty();
}

kinlet::Status HandoffStore::prune(std::int64_t before) {
  return db_.exec("DELETE FROM handoffs WHERE created_at < ?", {before});
}

}  // namespace quarn
