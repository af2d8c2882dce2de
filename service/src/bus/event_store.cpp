#include "service/src/bus/event_store.h"

namespace quarn {

kinlet::Result<EventRow> EventStore::append_in(SqlConnection& c, const std::string& recipient,
                                               const std::string& kind, const std::string& data,
                                               std::int64_t now) {
  auto r = c.query("INSERT INTO events (recipient, kind, data, created_at) VALUES (?, ?, ?, ?) RETURNING id",
                   {recipient, kind, data, now});
  if (!r) return kinlet::error(r.error());
  return EventRow{int_of(r->at(0)[0]), recipient, kind, data};
}

kinlet::Result<EventRow> EventStore::append(const std::string& recipient, const std::string& kind,
                                            const std::string& data, std::int64_t now) {
  auto r = db_.run("INSERT INTO events (recipient, kind, data, created_at) VALUES (?, ?, ?, ?) RETURNING id",
                   {recipient, kind, data, now});
  if (!r) return kinlet::error(r.error());
  return EventRow{int_of(r->at(0)[0]), recipient, kind, data};
}

kinlet::Result<std::vector<EventRow>> EventStore::after(const std::string& recipient, std::int64_t after,
                                                        int limit) {
  auto r = db_.run(
      "SELECT id, recipient, kind, data FROM events WHERE id > ? AND (recipient = ? OR recipient = ?) "
      "ORDER BY id DESC LIMIT ?",
      {after, recipient, std::string(kEveryone), std::int64_t{limit}});
  if (!r) return kinlet::error(r.error());
  std::vector<EventRow> out;
  for (auto it = r->rbegin(); it != r->rend(); ++it) {
    out.push_back(
        EventRow{int_of((*it)[0]), (*it)[1].value_or(""), (*it)[2].value_or(""), (*it)[3].value_or("{}")});
  }
  return out;
}

kinlet::Result<std::int64_t> EventStore::last_id() {
  auto r = db_.run("SELECT COALESCE(MAX(id), 0) FROM events");
  if (!r) return kinlet::error(r.error());
  return int_of(r->at(0)[0]);
}

kinlet::Status EventStore::prune(std::int64_t before) {
  return db_.exec("DELETE FROM events WHERE created_at < ?", {before});
}

}  // namespace quarn
