/*
 * Keeps the presence and agent-session tables in step with a single clock row. Each write, removal
 * or prune takes the next number from that row inside its own transaction and stamps it on the
 * rows it touched. Removals leave a "left" row carrying the number and time. This lets a reader
 * ask for everything numbered in (after, upto], including what left. Forgetting a user instead
 * moves the clock's horizon, which tells readers that their earlier numbers no longer cover what
 * changed.
 */
#include "service/src/routes/presence/presence_store.h"

#include "service/src/clock.h"

namespace quarn {
namespace {

// Updating the one clock row holds it until the writer commits: the next writer waits, so numbers
// are taken in commit order (a database sequence would hand them out in start order).
kinlet::Result<std::int64_t> next_seq(SqlConnection& c) {
  // An empty result means the clock row with id 1 is absent, which is reported as an error rather
  // than treated as zero.
  auto r = c.query("UPDATE presence_clock SET seq = seq + 1 WHERE id = 1 RETURNING seq");
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return kinlet::error("the presence clock is missing");
  return int_of(r->front()[0]);
}

// Writes a row with the next clock number (the statement's last parameter) and drops the row's
// "left" row: a row written again has not left.
kinlet::Status write_stamped(Database& db, const char* write, std::vector<SqlValue> params,
                             const char* clear_left, const std::vector<SqlValue>& key) {
  // Taking the number, writing the row and clearing its left row share one transaction, so no
  // reader can see the number without the row. The number is appended as the last parameter:
  // upsert passes eleven values and the number fills the twelfth placeholder.
  return db.transaction([&](SqlConnection& c) -> kinlet::Status {
    auto seq = next_seq(c);
    if (!seq) return kinlet::error(seq.error());
    params.emplace_back(*seq);
    if (auto s = c.exec(write, params); !s) return s;
    return c.exec(clear_left, key);
  });
}

// Deletes a row (`remove` answers a row when there was one) and records that it left: `record_left`
// takes the key, the clock number and the time. False when there was no such row.
kinlet::Result<bool> remove_stamped(Database& db, const char* remove, const char* record_left,
                                    const std::vector<SqlValue>& key) {
  bool removed = false;
  auto status = db.transaction([&](SqlConnection& c) -> kinlet::Status {
    auto gone = c.query(remove, key);
    if (!gone) return kinlet::error(gone.error());
    removed = !gone->empty();
    // When nothing was deleted no number is taken, so the clock does not move for an absent row.
    if (!removed) return {};
    auto seq = next_seq(c);
    if (!seq) return kinlet::error(seq.error());
    std::vector<SqlValue> params = key;
    // The left row's parameters are the key, then the clock number, then the current time,
    // matching the column order in each record_left statement.
    params.insert(params.end(), {*seq, now_ms()});
    return c.exec(record_left, params);
  });
  if (!status) return kinlet::error(status.error());
  return removed;
}

// user_rows reads these columns by position (0 to 15), so their order must stay as written.
constexpr const char* kUserColumns =
    "SELECT p.handle, p.working_on, p.project, p.mood, p.sources, p.client_name, p.client_version, "
    "p.metadata, p.is_live, p.room_id, p.updated_at, u.first_seen, u.display_name, p.seq, u.invisible, "
    "u.paused_until FROM presence p "
    "JOIN users u ON u.handle = p.handle";

std::vector<PresenceRow> user_rows(const SqlRows& rows) {
  std::vector<PresenceRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    PresenceRow p;
    p.handle = row[0].value_or("");
    p.working_on = row[1];
    p.project = row[2];
    p.mood = row[3];
    // A null handle becomes "" and null sources become "[]"; the other optional columns stay
    // absent.
    p.sources = row[4].value_or("[]");
    p.client_name = row[5];
    p.client_version = row[6];
    p.metadata = row[7];
    p.is_live = int_of(row[8]) != 0;
    p.room_id = row[9];
    p.updated_at = int_of(row[10]);
    p.first_seen = int_of(row[11]);
    p.display_name = row[12];
    p.seq = int_of(row[13]);
    p.invisible = int_of(row[14]) != 0;
    p.paused_until = int_of(row[15]);
    out.push_back(std::move(p));
  }
  return out;
}

kinlet::Result<std::vector<LeftRow>> left_rows(Database& db, const std::string& sql,
                                               const ChangeRange& range) {
  // The three range values bind in this order to the three placeholders of every left query.
  auto r = db.run(sql, {range.after, range.upto, range.since});
  if (!r) return kinlet::error(r.error());
  std::vector<LeftRow> out;
  for (const auto& row : *r)
    out.push_back(LeftRow{row[0].value_or(""), row[1].value_or(""), int_of(row[2]), int_of(row[3])});
  return out;
}

}  // namespace

// This gives a listed user a fresh number so readers pick the row up again without any column
// changing; an unlisted user takes no number.
kinlet::Status stamp_presence(SqlConnection& c, const std::string& handle) {
  auto listed = c.query("SELECT 1 FROM presence WHERE handle = ?", {handle});
  if (!listed) return kinlet::error(listed.error());
  if (listed->empty()) return {};
  auto seq = next_seq(c);
  if (!seq) return kinlet::error(seq.error());
  return c.exec("UPDATE presence SET seq = ? WHERE handle = ?", {*seq, handle});
}

// The entry and all of the owner's sessions get the same number, and no number is taken when none
// of them exist.
kinlet::Status stamp_listing(SqlConnection& c, const std::string& handle) {
  auto listed = c.query(
      "SELECT 1 FROM presence WHERE handle = ? UNION ALL SELECT 1 FROM agent_sessions WHERE parent = ?",
      {handle, handle});
  if (!listed) return kinlet::error(listed.error());
  if (listed->empty()) return {};
  auto seq = next_seq(c);
  if (!seq) return kinlet::error(seq.error());
  if (auto s = c.exec("UPDATE presence SET seq = ? WHERE handle = ?", {*seq, handle}); !s) return s;
  return c.exec("UPDATE agent_sessions SET seq = ? WHERE parent = ?", {*seq, handle});
}

// Every trace of the user is deleted, including their left rows, so no change can tell readers
// they went.
kinlet::Status forget_listing(SqlConnection& c, const std::string& handle) {
  auto listed = c.query(
      "SELECT 1 FROM presence WHERE handle = ? UNION ALL SELECT 1 FROM agent_sessions WHERE parent = ? UNION "
      "ALL SELECT 1 FROM presence_left WHERE handle = ? UNION ALL SELECT 1 FROM sessions_left WHERE parent = "
      "?",
      {handle, handle, handle, handle});
  if (!listed) return kinlet::error(listed.error());
  if (listed->empty()) return {};
  for (const char* sql :
       {"DELETE FROM presence WHERE handle = ?", "DELETE FROM presence_left WHERE handle = ?",
        "DELETE FROM agent_sessions WHERE parent = ?", "DELETE FROM sessions_left WHERE parent = ?"}) {
    if (auto s = c.exec(sql, {handle}); !s) return s;
  }
  // The right-hand sides read the row as it was before the update, so seq 41 becomes seq 42 with
  // horizon 42. The moved horizon is what makes a reader start a full read.
  return c.exec("UPDATE presence_clock SET seq = seq + 1, horizon = seq + 1 WHERE id = 1");
}

kinlet::Status PresenceStore::upsert(const PresenceRow& p) {
  // On conflict is_live and room_id are not in the update list, so an existing row keeps its live
  // state, which only set_live changes.
  return write_stamped(
      db_,
      "INSERT INTO presence (handle, working_on, project, mood, sources, client_name, client_version, "
      "metadata, "
      "is_live, room_id, updated_at, seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (handle) "
      "DO "
      "UPDATE SET working_on = excluded.working_on, project = excluded.project, mood = excluded.mood, "
      "sources = "
      "excluded.sources, client_name = excluded.client_name, client_version = excluded.client_version, "
      "metadata = excluded.metadata, updated_at = excluded.updated_at, seq = excluded.seq",
      {p.handle, nullable(p.working_on), nullable(p.project), nullable(p.mood), p.sources,
       nullable(p.client_name), nullable(p.client_version), nullable(p.metadata),
       std::int64_t{p.is_live ? 1 : 0}, nullable(p.room_id), p.updated_at},
      "DELETE FROM presence_left WHERE handle = ?", {p.handle});
}

kinlet::Status PresenceStore::set_live(const std::string& handle, bool live,
                                       const std::optional<std::string>& room_id) {
  return db_.transaction([&](SqlConnection& c) -> kinlet::Status {
    // RETURNING lets an empty result mean no listed row matched, in which case no number is taken.
    auto changed = c.query("UPDATE presence SET is_live = ?, room_id = ? WHERE handle = ? RETURNING handle",
                           {std::int64_t{live ? 1 : 0}, nullable(room_id), handle});
    if (!changed) return kinlet::error(changed.error());
    return changed->empty() ? kinlet::Status{} : stamp_presence(c, handle);
  });
}

kinlet::Status PresenceStore::remove(const std::string& handle) {
  // Whether a row existed is dropped here; only a database error is reported.
  auto removed =
      remove_stamped(db_, "DELETE FROM presence WHERE handle = ? RETURNING handle",
                     "INSERT INTO presence_left (handle, seq, left_at) VALUES (?, ?, ?) ON CONFLICT "
                     "(handle) DO UPDATE SET seq = excluded.seq, left_at = excluded.left_at",
                     {handle});
  if (!removed) return kinlet::error(removed.error());
  return {};
}

kinlet::Result<std::vector<PresenceRow>> PresenceStore::list(std::int64_t since) {
  auto r = db_.run(
      std::string(kUserColumns) + " WHERE p.updated_at >= ? ORDER BY p.updated_at DESC, p.handle", {since});
  if (!r) return kinlet::error(r.error());
  return user_rows(*r);
}

kinlet::Result<std::optional<std::int64_t>> PresenceStore::updated_at(const std::string& handle) {
  auto r = db_.run("SELECT updated_at FROM presence WHERE handle = ?", {handle});
  if (!r) return kinlet::error(r.error());
  // An unlisted handle is an empty optional, not an error.
  if (r->empty()) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{int_of(r->front()[0])};
}

kinlet::Status PresenceStore::upsert_session(const SessionRow& s) {
  // Keyed by owner and id: nobody can take another user's session id.
  return write_stamped(
      db_,
      "INSERT INTO agent_sessions (id, parent, record, updated_at, seq) VALUES (?, ?, ?, ?, ?) ON "
      "CONFLICT (parent, id) DO UPDATE SET record = excluded.record, updated_at = "
      "excluded.updated_at, seq = excluded.seq",
      {s.id, s.parent, s.record, s.updated_at}, "DELETE FROM sessions_left WHERE id = ? AND parent = ?",
      {s.id, s.parent});
}

kinlet::Result<bool> PresenceStore::delete_session(const std::string& id, const std::string& parent) {
  return remove_stamped(
      db_, "DELETE FROM agent_sessions WHERE id = ? AND parent = ? RETURNING id",
      "INSERT INTO sessions_left (id, parent, seq, left_at) VALUES (?, ?, ?, ?) ON CONFLICT "
      "(parent, id) DO UPDATE SET seq = excluded.seq, left_at = excluded.left_at",
      {id, parent});
}

kinlet::Result<PresenceClock> PresenceStore::clock() {
  auto r = db_.run("SELECT lineage, seq, horizon FROM presence_clock WHERE id = 1");
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return kinlet::error("the presence clock is missing");
  // A null lineage becomes "".
  return PresenceClock{r->front()[0].value_or(""), int_of(r->front()[1]), int_of(r->front()[2])};
}

kinlet::Result<std::vector<PresenceRow>> PresenceStore::changed_users(const ChangeRange& range) {
  // Rows are taken when their number is in (after, upto] and their update time is at or after
  // `since`; a `since` of 0 disables the time filter.
  auto r = db_.run(std::string(kUserColumns) + " WHERE p.seq > ? AND p.seq <= ? AND p.updated_at >= ?",
                   {range.after, range.upto, range.since});
  if (!r) return kinlet::error(r.error());
  return user_rows(*r);
}

kinlet::Result<std::vector<SessionRow>> PresenceStore::changed_sessions(const ChangeRange& range) {
  // Each session carries its owner's invisible flag and pause end, so a reader can hide it without
  // a second query.
  auto r = db_.run(
      "SELECT s.id, s.parent, s.record, s.updated_at, s.seq, u.invisible, u.paused_until FROM agent_sessions "
      "s JOIN users u ON u.handle = s.parent WHERE s.seq > ? AND s.seq <= ? AND s.updated_at >= ?",
      {range.after, range.upto, range.since});
  if (!r) return kinlet::error(r.error());
  std::vector<SessionRow> out;
  for (const auto& row : *r) {
    // A null record becomes "{}".
    out.push_back(SessionRow{row[0].value_or(""), row[1].value_or(""), row[2].value_or("{}"), int_of(row[3]),
                             int_of(row[4]), int_of(row[5]) != 0, int_of(row[6])});
  }
  return out;
}

kinlet::Result<std::vector<LeftRow>> PresenceStore::users_left(const ChangeRange& range) {
  return left_rows(
      db_, "SELECT '', handle, seq, left_at FROM presence_left WHERE seq > ? AND seq <= ? AND left_at >= ?",
      range);
}

kinlet::Result<std::vector<LeftRow>> PresenceStore::sessions_left(const ChangeRange& range) {
  return left_rows(
      db_, "SELECT parent, id, seq, left_at FROM sessions_left WHERE seq > ? AND seq <= ? AND left_at >= ?",
      range);
}

kinlet::Status PresenceStore::prune(std::int64_t sessions_before, std::int64_t presence_before,
                                    std::int64_t left_before, std::int64_t now) {
  // Dropping old left rows takes no clock number.
  if (auto s = db_.exec("DELETE FROM sessions_left WHERE left_at < ?", {left_before}); !s) return s;
  if (auto s = db_.exec("DELETE FROM presence_left WHERE left_at < ?", {left_before}); !s) return s;
  // Nothing to prune takes no number: a number means something changed.
  auto due = db_.run(
      "SELECT 1 FROM agent_sessions WHERE updated_at < ? UNION ALL SELECT 1 FROM presence WHERE updated_at < "
      "?",
      {sessions_before, presence_before});
  if (!due) return kinlet::error(due.error());
  if (due->empty()) return {};
  // Every pruned row shares one number. Each left row is inserted before its source rows are
  // deleted, because the INSERT ... SELECT reads the very rows that the following DELETE removes.
  return db_.transaction([&](SqlConnection& c) -> kinlet::Status {
    auto seq = next_seq(c);
    if (!seq) return kinlet::error(seq.error());
    const std::pair<const char*, std::vector<SqlValue>> statements[] = {
        {"INSERT INTO sessions_left (parent, id, seq, left_at) SELECT parent, id, ?, ? FROM agent_sessions "
         "WHERE updated_at < ? ON CONFLICT (parent, id) DO UPDATE SET seq = excluded.seq, left_at = "
         "excluded.left_at",
         {*seq, now, sessions_before}},
        {"DELETE FROM agent_sessions WHERE updated_at < ?", {sessions_before}},
        {"INSERT INTO presence_left (handle, seq, left_at) SELECT handle, ?, ? FROM presence WHERE "
         "updated_at "
         "< ? ON CONFLICT (handle) DO UPDATE SET seq = excluded.seq, left_at = excluded.left_at",
         {*seq, now, presence_before}},
        {"DELETE FROM presence WHERE updated_at < ?", {presence_before}},
    };
    for (const auto& [sql, params] : statements) {
      // The first failing statement ends the loop, and its status is what the transaction returns.
      if (auto s = c.exec(sql, params); !s) return s;
    }
    return {};
  });
}

}  // namespace quarn
