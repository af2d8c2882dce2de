/*
 * Keeps one row per handle in live_sessions holding the latest shared record: put overwrites it,
 * current shows it only while it is fresh, remove drops it when sharing stops, and prune clears
 * stale rows in bulk. prune_live_sessions passes now - kLiveSessionFresh, the same boundary
 * current uses, so a pruned row was already invisible to current.
 */
#include "service/src/routes/live_sessions/live_session_store.h"

namespace quarn {

kinlet::Status LiveSessionStore::put(const std::string& handle, const std::string& record, std::int64_t now) {
  return db_.exec(
      "INSERT INTO live_sessions (handle, record, updated_at) VALUES (?, ?, ?) ON CONFLICT (handle) DO "
      "UPDATE "
      "SET record = excluded.record, updated_at = excluded.updated_at",
      {handle, record, now});
}

kinlet::Result<std::optional<LiveSessionRow>> LiveSessionStore::current(const std::string& handle,
                                                                        std::int64_t now) {
  // A row updated exactly kLiveSessionFresh before `now` still counts as fresh, because the test
  // is >=.
  auto r = db_.run("SELECT record, updated_at FROM live_sessions WHERE handle = ? AND updated_at >= ?",
                   {handle, now - kLiveSessionFresh});
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return std::optional<LiveSessionRow>{};
  // A NULL record reads as an empty JSON object, so callers can still parse it.
  return std::optional<LiveSessionRow>{LiveSessionRow{r->front()[0].value_or("{}"), int_of(r->front()[1])}};
}

kinlet::Status LiveSessionStore::remove(const std::string& handle) {
  return db_.exec("DELETE FROM live_sessions WHERE handle = ?", {handle});
}

kinlet::Status LiveSessionStore::prune(std::int64_t before) {
  return db_.exec("DELETE FROM live_sessions WHERE updated_at < ?", {before});
}

}  // namespace quarn
