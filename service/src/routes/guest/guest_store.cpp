/*
 * Keeps guest messages in the guest_messages table. A row stays undelivered while delivered_at is
 * NULL. Both pending and deliver only set delivered_at on rows where it is still NULL, so a
 * delivered message is never marked twice. waiting_for counts only undelivered rows for the
 * per-sender quota. prune removes rows by age.
 */
#include "service/src/routes/guest/guest_store.h"

namespace quarn {

kinlet::Result<WaitingCounts> GuestStore::waiting_for(const std::string& recipient,
                                                      const std::string& sender) {
  // count_waiting is given the table and filter as a fragment; delivered rows do not count toward
  // the quota.
  return count_waiting(db_, "guest_messages WHERE recipient = ? AND delivered_at IS NULL", recipient, sender);
}

kinlet::Result<std::int64_t> GuestStore::add(const std::string& sender, const std::string& recipient,
                                             const std::string& message, std::int64_t now) {
  auto r = db_.run(
      "INSERT INTO guest_messages (sender, recipient, message, created_at) VALUES (?, ?, ?, ?) RETURNING id",
      {sender, recipient, message, now});
  if (!r) return kinlet::error(r.error());
  // RETURNING yields one row whose first column is the new id.
  return int_of(r->front()[0]);
}

kinlet::Result<std::vector<GuestMessageRow>> GuestStore::pending(const std::string& recipient, bool deliver,
                                                                 std::int64_t now, int limit) {
  std::vector<GuestMessageRow> out;
  auto status = db_.transaction([&](SqlConnection& c) -> kinlet::Status {
    auto r = c.query(
        std::string("SELECT id, sender, message, created_at FROM guest_messages WHERE recipient = ? AND "
                    "delivered_at IS NULL ORDER BY id LIMIT ?") +
            (deliver && db_.dialect() == SqlDialect::postgres ? " FOR UPDATE" : ""),
        {recipient, std::int64_t{limit}});
    if (!r) return kinlet::error(r.error());
    for (const auto& row : *r) {
      out.push_back(
          GuestMessageRow{int_of(row[0]), row[1].value_or(""), row[2].value_or(""), int_of(row[3])});
    }
    if (!deliver || out.empty()) return {};
    return c.exec(
        "UPDATE guest_messages SET delivered_at = ? WHERE recipient = ? AND delivered_at IS NULL AND "
        "id <= ?",
        {now, recipient, out.back().id});
  });
  if (!status) return kinlet::error(status.error());
  return out;
}

kinlet::Status GuestStore::deliver(const std::string& recipient, const std::vector<std::int64_t>& ids,
                                   std::int64_t now) {
  // An empty list returns success without running SQL, which would otherwise produce an empty "IN
  // ()".
  if (ids.empty()) return {};
  std::string sql =
      "UPDATE guest_messages SET delivered_at = ? WHERE recipient = ? AND delivered_at IS NULL AND id IN (?";
  std::vector<SqlValue> params{now, recipient, ids.front()};
  // Adds one placeholder per extra id: three ids give "IN (?, ?, ?)".
  for (std::size_t i = 1; i < ids.size(); ++i) {
    sql += ", ?";
    params.emplace_back(ids[i]);
  }
  return db_.exec(sql + ")", params);
}

kinlet::Status GuestStore::prune(std::int64_t delivered_before, std::int64_t undelivered_before) {
  return db_.exec(
      "DELETE FROM guest_messages WHERE (delivered_at IS NOT NULL AND delivered_at < ?) OR created_at < ?",
      {delivered_before, undelivered_before});
}

}  // namespace quarn
