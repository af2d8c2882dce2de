/*
 * Stores direct messages and answers conversation queries over the messages table. Writes that
 * touch the SQLite search index, sending a message and handing a handle over, run on one
 * connection inside a transaction, so the index and the table change together. The recipient's
 * notice is appended in the same transaction as its message. Reads build rows through
 * message_from, which depends on a fixed column order.
 */
#include "service/src/routes/messages/message_store.h"

#include "service/src/routes/messages/message_search.h"

namespace quarn {

// Expects id, sender, recipient, body, created_at and read_at in that order, as the selects here
// and in search supply them. The only thing `read` keeps from read_at is whether it is non-NULL.
MessageRow message_from(const SqlRow& r) {
  return MessageRow{int_of(r[0]),      r[1].value_or(""), r[2].value_or(""),
                    r[3].value_or(""), int_of(r[4]),      r[5].has_value()};
}

kinlet::Result<std::pair<MessageRow, EventRow>> MessageStore::send(
    const std::string& sender, const std::string& recipient, const std::string& body, std::int64_t now,
    const std::optional<std::string>& client_id) {
  std::pair<MessageRow, EventRow> out;
  const auto dialect = db_.dialect();
  auto status = db_.transaction([&](SqlConnection& c) -> kinlet::Status {
    // A retried send with the same client_id returns the message already stored instead of
    // inserting again. out.second then stays default-constructed, so no second notice is appended.
    if (client_id) {
      auto stored = c.query(
          std::string("SELECT ") + kMessageColumns + " FROM messages WHERE sender = ? AND client_id = ?",
          {sender, *client_id});
      if (!stored) return kinlet::error(stored.error());
      if (!stored->empty()) {
        out.first = message_from(stored->front());
        return {};
      }
    }
    // Without a client_id the column is NULL, and the duplicate lookup above is skipped for that
    // send.
    SqlValue client = client_id ? SqlValue{*client_id} : SqlValue{};
    auto m = c.query(
        "INSERT INTO messages (sender, recipient, body, created_at, client_id) VALUES (?, ?, ?, ?, ?) "
        "RETURNING id",
        {sender, recipient, body, now, client});
    if (!m) return kinlet::error(m.error());
    out.first = MessageRow{int_of(m->at(0)[0]), sender, recipient, body, now, false};
    // Indexing runs on the same connection before the notice is appended. A failure returns its
    // status out of the transaction callback, and send reports the error.
    if (auto s = MessageSearch::index_in(c, dialect, out.first.id); !s) return s;
    // The notice names the message; the body is fetched with the thread.
    const std::string data = std::string("{\"id\":\"") + std::to_string(out.first.id) + "\",\"from\":\"" +
                             sender + "\",\"to\":\"" + recipient +
                             "\",\"created_at\":" + std::to_string(now) + "}";
    auto e = EventStore::append_in(c, recipient, "message", data, now);
    if (!e) return kinlet::error(e.error());
    out.second = std::move(*e);
    return {};
  });
  if (!status) return kinlet::error(status.error());
  return out;
}

kinlet::Result<std::vector<MessageRow>> MessageStore::thread(const std::string& me, const std::string& other,
                                                             int limit, std::int64_t before) {
  // One backward walk of messages_by_pair (sender, recipient, id) per direction, each stopping after
  // `limit` rows, rather than every message of the pair gathered and sorted. UNION, not UNION ALL:
  // a conversation with oneself is both directions at once.
  const std::string direction =
      std::string("SELECT ") + kMessageColumns +
      " FROM messages WHERE sender = ? AND recipient = ? AND id < ? ORDER BY id DESC LIMIT ?";
  // Nine parameters: each direction's sender, recipient, before and limit, then the outer limit.
  // Example with limit 200: 300 sent and 50 received give 200 + 50 candidates, of which the newest
  // 200 are kept.
  auto r = db_.run(
      std::string("SELECT ") + kMessageColumns + " FROM (" + direction + ") AS sent UNION SELECT " +
          kMessageColumns + " FROM (" + direction + ") AS received ORDER BY id DESC LIMIT ?",
      {me, other, before, std::int64_t{limit}, other, me, before, std::int64_t{limit}, std::int64_t{limit}});
  if (!r) return kinlet::error(r.error());
  std::vector<MessageRow> out;
  out.reserve(r->size());
  // Rows arrive newest first, so reading them backwards returns the thread oldest first.
  for (auto it = r->rbegin(); it != r->rend(); ++it) out.push_back(message_from(*it));
  return out;
}

kinlet::Result<std::vector<ThreadRow>> MessageStore::threads(const std::string& me, int limit) {
  // Groups every message of the caller by the other party. MAX(id) finds each conversation's
  // latest message, and SUM counts only messages to the caller that are still unread. A
  // conversation with oneself groups under the caller's own handle.
  auto r = db_.run(
      "SELECT other, MAX(id), SUM(unread) FROM (SELECT CASE WHEN sender = ? THEN recipient ELSE sender END "
      "AS other, id, CASE WHEN recipient = ? AND read_at IS NULL THEN 1 ELSE 0 END AS unread FROM messages "
      "WHERE sender = ? OR recipient = ?) t GROUP BY other ORDER BY MAX(id) DESC LIMIT ?",
      {me, me, me, me, std::int64_t{limit}});
  if (!r) return kinlet::error(r.error());
  std::vector<ThreadRow> out;
  for (const auto& row : *r) {
    ThreadRow t;
    t.with = row[0].value_or("");
    t.unread = int_of(row[2]);
    // One extra query per conversation fetches its latest message, so a list of n threads costs n
    // + 1 queries.
    auto last =
        db_.run(std::string("SELECT ") + kMessageColumns + " FROM messages WHERE id = ?", {int_of(row[1])});
    if (!last) return kinlet::error(last.error());
    if (!last->empty()) t.last = message_from(last->front());
    out.push_back(std::move(t));
  }
  return out;
}

kinlet::Result<std::int64_t> MessageStore::unread_from(const std::string& sender,
                                                       const std::string& recipient) {
  auto r = db_.run("SELECT COUNT(*) FROM messages WHERE sender = ? AND recipient = ? AND read_at IS NULL",
                   {sender, recipient});
  if (!r) return kinlet::error(r.error());
  // COUNT(*) yields one row even when nothing matches, so front() always has a row.
  return int_of(r->front()[0]);
}

kinlet::Result<std::int64_t> MessageStore::mark_read(const std::string& me, const std::string& other,
                                                     std::int64_t now) {
  auto r = db_.run(
      "UPDATE messages SET read_at = ? WHERE recipient = ? AND sender = ? AND read_at IS NULL RETURNING id",
      {now, me, other});
  if (!r) return kinlet::error(r.error());
  return static_cast<std::int64_t>(r->size());
}

kinlet::Result<std::map<std::string, std::string>> MessageStore::display_names(
    const std::set<std::string>& handles) {
  std::map<std::string, std::string> out;
  // Empty input returns early, because an empty IN () list is not valid SQL.
  if (handles.empty()) return out;
  std::string marks;
  std::vector<SqlValue> params;
  for (const auto& h : handles) {
    marks += marks.empty() ? "?" : ", ?";
    params.emplace_back(h);
    // Every handle starts mapped to itself, so a handle with no user row, or with an empty display
    // name, shows as the handle.
    out[h] = h;
  }
  // The placeholder list appears twice, once in each IN, so the parameters are repeated in the
  // same order.
  const std::vector<SqlValue> once = params;
  params.insert(params.end(), once.begin(), once.end());
  auto r = db_.run("SELECT handle, display_name FROM users WHERE handle IN (" + marks +
                       ") UNION ALL SELECT handle, 'deleted user' FROM deleted_accounts WHERE handle IN (" +
                       marks + ")",
                   params);
  if (!r) return kinlet::error(r.error());
  for (const auto& row : *r) {
    if (row[1] && !row[1]->empty()) out[row[0].value_or("")] = *row[1];
  }
  return out;
}

kinlet::Status MessageStore::hand_over_in(SqlConnection& c, SqlDialect dialect, const std::string& handle,
                                          const std::string& stand_in) {
  const bool sqlite = dialect == SqlDialect::sqlite;
  // The SQLite index holds both handles of each message: the rows are taken out of it as they were,
  // and put back as they are now.
  constexpr const char* kOfEither =
      " FROM messages_search_source WHERE id IN (SELECT id FROM messages WHERE sender = ? UNION SELECT id "
      "FROM messages WHERE recipient = ?)";
  // FTS5's 'delete' command needs the exact values that were indexed, so the old entries are
  // removed before the handle in messages changes.
  if (sqlite) {
    if (auto s = c.exec(std::string("INSERT INTO messages_search (messages_search, rowid, body, parties) "
                                    "SELECT 'delete', id, body, parties") +
                            kOfEither,
                        {handle, handle});
        !s) {
      return s;
    }
  }
  // Messages the handle sent to itself are deleted outright: the step above already took them out
  // of the index, and they are not put back. Clearing client_id stops a later send's duplicate
  // lookup from finding these rows under the stand_in.
  const std::pair<const char*, std::vector<SqlValue>> statements[] = {
      {"DELETE FROM messages WHERE sender = ? AND recipient = ?", {handle, handle}},
      {"UPDATE messages SET sender = ?, client_id = NULL WHERE sender = ?", {stand_in, handle}},
      {"UPDATE messages SET recipient = ? WHERE recipient = ?", {stand_in, handle}},
  };
  for (const auto& [sql, params] : statements) {
    if (auto s = c.exec(sql, params); !s) return s;
  }
  if (!sqlite) return {};
  // Re-inserts into the index, with their current parties, the messages the stand_in now sends or
  // receives.
  return c.exec(
      std::string("INSERT INTO messages_search (rowid, body, parties) SELECT id, body, parties") + kOfEither,
      {stand_in, stand_in});
}

}  // namespace quarn
