/*
 * Writes and reads the stored events, taking each new id from the single row of the event clock. A
 * PostgreSQL append is one statement that raises the clock and inserts the row; other dialects run
 * append_in inside a transaction of its own, so the clock update and the row commit together. The
 * two reads differ: after keeps one recipient's and the broadcasts' newest rows, turned into
 * ascending order, while all_after pages forward through everyone's oldest rows. last_id reads the
 * clock itself, and prune deletes by creation time rather than by id.
 */
#include "service/src/bus/event_store.h"

namespace quarn {
namespace {

// Columns are read by position, in the order of the selects below; a null text column becomes
// empty and null data becomes "{}", an empty JSON object.
EventRow row_of(const SqlRow& r) {
  return EventRow{int_of(r[0]), r[1].value_or(""), r[2].value_or(""), r[3].value_or("{}")};
}

}  // namespace

kinlet::Result<EventRow> EventStore::append_in(SqlConnection& c, const std::string& recipient,
                                               const std::string& kind, const std::string& data,
                                               std::int64_t now) {
  // The update locks the clock row until the caller's transaction ends, which keeps ids in commit
  // order; the id used is the value after the increment, so a clock at 41 yields 42.
  auto clock = c.query("UPDATE event_clock SET last = last + 1 WHERE id = 1 RETURNING last");
  if (!clock) return kinlet::error(clock.error());
  // No returned row means the clock row with id 1 is absent: the update changed nothing and no id
  // was taken.
  if (clock->empty()) return kinlet::error("the event clock has no row");
  const std::int64_t id = int_of(clock->front()[0]);
  auto r = c.query("INSERT INTO events (id, recipient, kind, data, created_at) VALUES (?, ?, ?, ?, ?)",
                   {id, recipient, kind, data, now});
  if (!r) return kinlet::error(r.error());
  return EventRow{id, recipient, kind, data};
}

kinlet::Result<EventRow> EventStore::append(const std::string& recipient, const std::string& kind,
                                            const std::string& data, std::int64_t now) {
  // The casts give the placeholders explicit types, since values in a select list have no column
  // type to be inferred from.
  if (db_.dialect() == SqlDialect::postgres) {
    // One statement: the clock row is locked only while it runs and commits.
    auto r = db_.run(
        "WITH clock AS (UPDATE event_clock SET last = last + 1 WHERE id = 1 RETURNING last) "
        "INSERT INTO events (id, recipient, kind, data, created_at) "
        "SELECT last, CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS BIGINT) FROM clock "
        "RETURNING id",
        {recipient, kind, data, now});
    if (!r) return kinlet::error(r.error());
    // An empty result means the clock update matched nothing, so the insert had no row to insert
    // either.
    if (r->empty()) return kinlet::error("the event clock has no row");
    return EventRow{int_of(r->front()[0]), recipient, kind, data};
  }
  EventRow out;
  // `out` is filled only when append_in succeeds; its error becomes the transaction's failing
  // status.
  auto s = db_.transaction([&](SqlConnection& c) -> kinlet::Status {
    auto e = append_in(c, recipient, kind, data, now);
    if (!e) return kinlet::error(e.error());
    out = std::move(*e);
    return {};
  });
  if (!s) return kinlet::error(s.error());
  return out;
}

kinlet::Result<std::vector<EventRow>> EventStore::after(const std::string& recipient, std::int64_t after,
                                                        int limit) {
  // Descending with a limit keeps the newest `limit` rows, and the loop below reverses them: ids 5
  // to 9 with a limit of 3 come back as 7, 8, 9.
  auto r = db_.run(
      "SELECT id, recipient, kind, data FROM events WHERE id > ? AND (recipient = ? OR recipient = ?) "
      "ORDER BY id DESC LIMIT ?",
      {after, recipient, std::string(kEveryone), std::int64_t{limit}});
  if (!r) return kinlet::error(r.error());
  std::vector<EventRow> out;
  for (auto it = r->rbegin(); it != r->rend(); ++it) out.push_back(row_of(*it));
  return out;
}

kinlet::Result<std::vector<EventRow>> EventStore::all_after(std::int64_t after, int limit) {
  // Ascending with a limit gives the oldest rows after `after`, so a caller reads the next page by
  // passing the last id it got.
  auto r = db_.run("SELECT id, recipient, kind, data FROM events WHERE id > ? ORDER BY id LIMIT ?",
                   {after, std::int64_t{limit}});
  if (!r) return kinlet::error(r.error());
  std::vector<EventRow> out;
  out.reserve(r->size());
  for (const auto& row : *r) out.push_back(row_of(row));
  return out;
}

kinlet::Result<std::int64_t> EventStore::last_id() {
  auto r = db_.run("SELECT last FROM event_clock WHERE id = 1");
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return kinlet::error("the event clock has no row");
  return int_of(r->front()[0]);
}

kinlet::Status EventStore::prune(std::int64_t before) {
  // Rows go by creation time, not id, so pruned ids leave a gap below the newest one that a reader
  // walking ids meets as missing.
  return db_.exec("DELETE FROM events WHERE created_at < ?", {before});
}

}  // namespace quarn
