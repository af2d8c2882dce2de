#include "service/src/routes/presence/presence_store.h"

#include <algorithm>

namespace quarn {

kinlet::Status PresenceStore::upsert(const PresenceRow& p) {
  return db_.exec(
      "INSERT INTO presence (handle, working_on, project, mood, sources, client_name, client_version, "
      "metadata, is_live, room_id, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (handle) "
      "DO UPDATE SET working_on = excluded.working_on, project = excluded.project, mood = excluded.mood, "
      "sources = excluded.sources, client_name = excluded.client_name, client_version = "
      "excluded.client_version, metadata = excluded.metadata, updated_at = excluded.updated_at",
      {p.handle, nullable(p.working_on), nullable(p.project), nullable(p.mood), p.sources,
       nullable(p.client_name), nullable(p.client_version), nullable(p.metadata),
       std::int64_t{p.is_live ? 1 : 0}, nullable(p.room_id), p.updated_at});
}

kinlet::Status PresenceStore::set_live(const std::string& handle, bool live,
                                       const std::optional<std::string>& room_id) {
  return db_.exec("UPDATE presence SET is_live = ?, room_id = ? WHERE handle = ?",
                  {std::int64_t{live ? 1 : 0}, nullable(room_id), handle});
}

kinlet::Status PresenceStore::remove(const std::string& handle) {
  return db_.exec("DELETE FROM presence WHERE handle = ?", {handle});
}

namespace {

constexpr const char* kListColumns =
    "SELECT p.handle, p.working_on, p.project, p.mood, p.sources, p.client_name, p.client_version, "
    "p.metadata, p.is_live, p.room_id, p.updated_at, u.first_seen, u.display_name FROM presence p JOIN "
    "users u ON u.handle = p.handle WHERE p.updated_at >= ?";

void read_rows(const SqlRows& rows, std::vector<PresenceRow>& out) {
  for (const auto& row : rows) {
    PresenceRow p;
    p.handle = row[0].value_or("");
    p.working_on = row[1];
    p.project = row[2];
    p.mood = row[3];
    p.sources = row[4].value_or("[]");
    p.client_name = row[5];
    p.client_version = row[6];
    p.metadata = row[7];
    p.is_live = int_of(row[8]) != 0;
    p.room_id = row[9];
    p.updated_at = int_of(row[10]);
    p.first_seen = int_of(row[11]);
    p.display_name = row[12];
    out.push_back(std::move(p));
  }
}

}  // namespace

kinlet::Result<std::vector<PresenceRow>> PresenceStore::list(std::int64_t since) {
  auto r = db_.run(std::string(kListColumns) + " ORDER BY p.updated_at DESC, p.handle", {since});
  if (!r) return kinlet::error(r.error());
  std::vector<PresenceRow> out;
  out.reserve(r->size());
  read_rows(*r, out);
  return out;
}

kinlet::Result<std::vector<PresenceRow>> PresenceStore::list_of(const std::vector<std::string>& handles,
                                                                std::int64_t since) {
  constexpr std::size_t kPerQuery = 100;
  std::vector<PresenceRow> out;
  for (std::size_t first = 0; first < handles.size(); first += kPerQuery) {
    const std::size_t count = std::min(kPerQuery, handles.size() - first);
    std::string sql = std::string(kListColumns) + " AND p.handle IN (?";
    std::vector<SqlValue> params{since, handles[first]};
    for (std::size_t i = 1; i < count; ++i) {
      sql += ", ?";
      params.emplace_back(handles[first + i]);
    }
    sql += ")";
    auto r = db_.run(sql, params);
    if (!r) return kinlet::error(r.error());
    read_rows(*r, out);
  }
  return out;
}

kinlet::Result<std::optional<std::int64_t>> PresenceStore::updated_at(const std::string& handle) {
  auto r = db_.run("SELECT updated_at FROM presence WHERE handle = ?", {handle});
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{int_of(r->front()[0])};
}

kinlet::Status PresenceStore::upsert_session(const SessionRow& s) {
  // Keyed by owner and id: nobody can take another user's session id.
  return db_.exec(
      "INSERT INTO agent_sessions (id, parent, record, updated_at) VALUES (?, ?, ?, ?) ON CONFLICT (parent, "
      "id) "
      "DO UPDATE SET record = excluded.record, updated_at = excluded.updated_at",
      {s.id, s.parent, s.record, s.updated_at});
}

kinlet::Result<bool> PresenceStore::delete_session(const std::string& id, const std::string& parent) {
  auto r = db_.run("DELETE FROM agent_sessions WHERE id = ? AND parent = ? RETURNING id", {id, parent});
  if (!r) return kinlet::error(r.error());
  return !r->empty();
}

kinlet::Result<std::vector<SessionRow>> PresenceStore::list_sessions(std::int64_t since) {
  auto r = db_.run(
      "SELECT id, parent, record, updated_at FROM agent_sessions WHERE updated_at >= ? ORDER BY updated_at "
      "DESC, id",
      {since});
  if (!r) return kinlet::error(r.error());
  std::vector<SessionRow> out;
  for (const auto& row : *r) {
    out.push_back(
        SessionRow{row[0].value_or(""), row[1].value_or(""), row[2].value_or("{}"), int_of(row[3])});
  }
  return out;
}

kinlet::Status PresenceStore::prune(std::int64_t sessions_before, std::int64_t presence_before) {
  if (auto s = db_.exec("DELETE FROM agent_sessions WHERE updated_at < ?", {sessions_before}); !s) return s;
  return db_.exec("DELETE FROM presence WHERE updated_at < ?", {presence_before});
}

}  // namespace quarn
