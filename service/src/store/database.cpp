#include "service/src/store.h"

namespace quarn {
namespace {

std::int64_t to_int(const std::optional<std::string>& v) {
  return v ? std::stoll(*v) : 0;
}
SqlValue opt(const std::optional<std::string>& v) {
  return v ? SqlValue(*v) : SqlValue(nullptr);
}

MessageRow message_from(const SqlRow& r) {
  return MessageRow{to_int(r[0]),      r[1].value_or(""), r[2].value_or(""),
                    r[3].value_or(""), to_int(r[4]),      r[5].has_value()};
}

constexpr const char* kMessageColumns = "id, sender, recipient, body, created_at, read_at";

// Runs `work` between BEGIN and COMMIT; any failure rolls back.
kinlet::Status transaction(SqlConnection& c, const std::function<kinlet::Status()>& work) {
  if (auto s = c.exec("BEGIN"); !s) return s;
  auto status = work();
  if (!status) {
    (void)c.exec("ROLLBACK");
    return status;
  }
  if (auto s = c.exec("COMMIT"); !s) {
    (void)c.exec("ROLLBACK");
    return s;
  }
  return {};
}

}  // namespace

kinlet::Result<SqlRows> Store::run(const std::string& sql, const std::vector<SqlValue>& params) {
  kinlet::Result<SqlRows> out{SqlRows{}};
  auto status = engine_->with_connection([&](SqlConnection& c) -> kinlet::Status {
    out = c.query(sql, params);
    if (!out) return kinlet::error(out.error());
    return {};
  });
  if (!status) return kinlet::error(status.error());
  return out;
}

kinlet::Status Store::ping() {
  auto r = run("SELECT 1");
  if (!r) return kinlet::error(r.error());
  return {};
}

kinlet::Status Store::ensure_user(const std::string& handle, const std::optional<std::string>& display_name,
                                  std::int64_t now) {
  auto r = run(
      "INSERT INTO users (handle, display_name, first_seen) VALUES (?, ?, ?) ON CONFLICT (handle) DO UPDATE "
      "SET display_name = COALESCE(excluded.display_name, users.display_name)",
      {handle, opt(display_name), now});
  if (!r) return kinlet::error(r.error());
  return {};
}

kinlet::Status Store::insert_token(const std::string& hash, const std::string& handle, std::int64_t now,
                                   std::int64_t expires_at) {
  auto r = run("INSERT INTO tokens (hash, handle, created_at, expires_at) VALUES (?, ?, ?, ?)",
               {hash, handle, now, expires_at});
  if (!r) return kinlet::error(r.error());
  return {};
}

kinlet::Result<std::optional<TokenRecord>> Store::find_token(const std::string& hash) {
  auto r = run("SELECT handle, expires_at, revoked FROM tokens WHERE hash = ?", {hash});
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return std::optional<TokenRecord>{};
  const auto& row = r->front();
  return std::optional<TokenRecord>{TokenRecord{row[0].value_or(""), to_int(row[1]), to_int(row[2]) != 0}};
}

kinlet::Status Store::extend_token(const std::string& hash, std::int64_t expires_at) {
  auto r = run("UPDATE tokens SET expires_at = ? WHERE hash = ? AND expires_at < ?",
               {expires_at, hash, expires_at});
  if (!r) return kinlet::error(r.error());
  return {};
}

kinlet::Status Store::revoke_token(const std::string& hash) {
  auto r = run("UPDATE tokens SET revoked = 1 WHERE hash = ?", {hash});
  if (!r) return kinlet::error(r.error());
  return {};
}

kinlet::Status Store::upsert_presence(const PresenceRow& p) {
  auto r =
      run("INSERT INTO presence (handle, working_on, project, mood, sources, client_name, client_version, "
          "metadata, "
          "is_live, room_id, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (handle) DO "
          "UPDATE SET "
          "working_on = excluded.working_on, project = excluded.project, mood = excluded.mood, sources = "
          "excluded.sources, client_name = excluded.client_name, client_version = excluded.client_version, "
          "metadata "
          "= excluded.metadata, updated_at = excluded.updated_at",
          {p.handle, opt(p.working_on), opt(p.project), opt(p.mood), p.sources, opt(p.client_name),
           opt(p.client_version), opt(p.metadata), std::int64_t{p.is_live ? 1 : 0}, opt(p.room_id),
           p.updated_at});
  if (!r) return kinlet::error(r.error());
  return {};
}

kinlet::Status Store::set_live(const std::string& handle, bool live,
                               const std::optional<std::string>& room_id) {
  auto r = run("UPDATE presence SET is_live = ?, room_id = ? WHERE handle = ?",
               {std::int64_t{live ? 1 : 0}, opt(room_id), handle});
  if (!r) return kinlet::error(r.error());
  return {};
}

kinlet::Status Store::delete_presence(const std::string& handle) {
  auto r = run("DELETE FROM presence WHERE handle = ?", {handle});
  if (!r) return kinlet::error(r.error());
  return {};
}

kinlet::Result<std::vector<PresenceRow>> Store::list_presence(std::int64_t since) {
  auto r =
      run("SELECT p.handle, p.working_on, p.project, p.mood, p.sources, p.client_name, p.client_version, "
          "p.metadata, p.is_live, p.room_id, p.updated_at, u.first_seen, u.display_name FROM presence p JOIN "
          "users u "
          "ON u.handle = p.handle WHERE p.updated_at >= ? ORDER BY p.updated_at DESC, p.handle",
          {since});
  if (!r) return kinlet::error(r.error());
  std::vector<PresenceRow> out;
  out.reserve(r->size());
  for (const auto& row : *r) {
    PresenceRow p;
    p.handle = row[0].value_or("");
    p.working_on = row[1];
    p.project = row[2];
    p.mood = row[3];
    p.sources = row[4].value_or("[]");
    p.client_name = row[5];
    p.client_version = row[6];
    p.metadata = row[7];
    p.is_live = to_int(row[8]) != 0;
    p.room_id = row[9];
    p.updated_at = to_int(row[10]);
    p.first_seen = to_int(row[11]);
    p.display_name = row[12];
    out.push_back(std::move(p));
  }
  return out;
}

kinlet::Status Store::upsert_session(const SessionRow& s) {
  auto r = run(
      "INSERT INTO agent_sessions (id, parent, record, updated_at) VALUES (?, ?, ?, ?) ON CONFLICT (id) DO "
      "UPDATE SET record = excluded.record, updated_at = excluded.updated_at WHERE agent_sessions.parent = "
      "excluded.parent",
      {s.id, s.parent, s.record, s.updated_at});
  if (!r) return kinlet::error(r.error());
  return {};
}

kinlet::Result<bool> Store::delete_session(const std::string& id, const std::string& parent) {
  auto r = run("DELETE FROM agent_sessions WHERE id = ? AND parent = ? RETURNING id", {id, parent});
  if (!r) return kinlet::error(r.error());
  return !r->empty();
}

kinlet::Result<std::vector<SessionRow>> Store::list_sessions(std::int64_t since) {
  auto r =
      run("SELECT id, parent, record, updated_at FROM agent_sessions WHERE updated_at >= ? ORDER BY "
          "updated_at DESC, id",
          {since});
  if (!r) return kinlet::error(r.error());
  std::vector<SessionRow> out;
  for (const auto& row : *r) {
    out.push_back(
        SessionRow{row[0].value_or(""), row[1].value_or(""), row[2].value_or("{}"), to_int(row[3])});
  }
  return out;
}

kinlet::Result<std::pair<MessageRow, EventRow>> Store::send_message(const std::string& sender,
                                                                    const std::string& recipient,
                                                                    const std::string& body,
                                                                    std::int64_t now) {
  std::pair<MessageRow, EventRow> out;
  auto status = engine_->with_connection([&](SqlConnection& c) {
    return transaction(c, [&]() -> kinlet::Status {
      auto m = c.query(
          "INSERT INTO messages (sender, recipient, body, created_at) VALUES (?, ?, ?, ?) RETURNING "
          "id",
          {sender, recipient, body, now});
      if (!m) return kinlet::error(m.error());
      out.first = MessageRow{to_int(m->at(0)[0]), sender, recipient, body, now, false};
      // The notice names the message; the body is fetched with the thread.
      out.second.recipient = recipient;
      out.second.kind = "message";
      out.second.data = std::string("{\"id\":\"") + std::to_string(out.first.id) + "\",\"from\":\"" + sender +
                        "\",\"to\":\"" + recipient + "\",\"created_at\":" + std::to_string(now) + "}";
      auto e =
          c.query("INSERT INTO events (recipient, kind, data, created_at) VALUES (?, ?, ?, ?) RETURNING id",
                  {recipient, out.second.kind, out.second.data, now});
      if (!e) return kinlet::error(e.error());
      out.second.id = to_int(e->at(0)[0]);
      return {};
    });
  });
  if (!status) return kinlet::error(status.error());
  return out;
}

kinlet::Result<std::vector<MessageRow>> Store::thread(const std::string& me, const std::string& other,
                                                      int limit) {
  auto r =
      run(std::string("SELECT ") + kMessageColumns +
              " FROM messages WHERE (sender = ? AND recipient = ?) OR (sender = ? AND recipient = ?) ORDER "
              "BY id DESC LIMIT ?",
          {me, other, other, me, std::int64_t{limit}});
  if (!r) return kinlet::error(r.error());
  std::vector<MessageRow> out;
  out.reserve(r->size());
  for (auto it = r->rbegin(); it != r->rend(); ++it) out.push_back(message_from(*it));
  return out;
}

kinlet::Result<std::vector<ThreadRow>> Store::threads(const std::string& me, int limit) {
  auto r =
      run("SELECT other, MAX(id), SUM(unread) FROM (SELECT CASE WHEN sender = ? THEN recipient ELSE sender "
          "END AS "
          "other, id, CASE WHEN recipient = ? AND read_at IS NULL THEN 1 ELSE 0 END AS unread FROM messages "
          "WHERE "
          "sender = ? OR recipient = ?) t GROUP BY other ORDER BY MAX(id) DESC LIMIT ?",
          {me, me, me, me, std::int64_t{limit}});
  if (!r) return kinlet::error(r.error());
  std::vector<ThreadRow> out;
  for (const auto& row : *r) {
    ThreadRow t;
    t.with = row[0].value_or("");
    t.unread = to_int(row[2]);
    auto last =
        run(std::string("SELECT ") + kMessageColumns + " FROM messages WHERE id = ?", {to_int(row[1])});
    if (!last) return kinlet::error(last.error());
    if (!last->empty()) t.last = message_from(last->front());
    out.push_back(std::move(t));
  }
  return out;
}

kinlet::Result<std::int64_t> Store::mark_read(const std::string& me, const std::string& other,
                                              std::int64_t now) {
  auto r = run(
      "UPDATE messages SET read_at = ? WHERE recipient = ? AND sender = ? AND read_at IS NULL RETURNING id",
      {now, me, other});
  if (!r) return kinlet::error(r.error());
  return static_cast<std::int64_t>(r->size());
}

kinlet::Result<EventRow> Store::append_event(const std::string& recipient, const std::string& kind,
                                             const std::string& data, std::int64_t now) {
  auto r = run("INSERT INTO events (recipient, kind, data, created_at) VALUES (?, ?, ?, ?) RETURNING id",
               {recipient, kind, data, now});
  if (!r) return kinlet::error(r.error());
  return EventRow{to_int(r->at(0)[0]), recipient, kind, data};
}

kinlet::Result<std::vector<EventRow>> Store::events_after(const std::string& recipient, std::int64_t after,
                                                          int limit) {
  // The newest `limit` events after `after`, handed out oldest first.
  auto r =
      run("SELECT id, recipient, kind, data FROM events WHERE id > ? AND (recipient = ? OR recipient = ?) "
          "ORDER BY id DESC LIMIT ?",
          {after, recipient, std::string(kEveryone), std::int64_t{limit}});
  if (!r) return kinlet::error(r.error());
  std::vector<EventRow> out;
  for (auto it = r->rbegin(); it != r->rend(); ++it) {
    out.push_back(
        EventRow{to_int((*it)[0]), (*it)[1].value_or(""), (*it)[2].value_or(""), (*it)[3].value_or("{}")});
  }
  return out;
}

kinlet::Result<std::int64_t> Store::last_event_id() {
  auto r = run("SELECT COALESCE(MAX(id), 0) FROM events");
  if (!r) return kinlet::error(r.error());
  return to_int(r->at(0)[0]);
}

kinlet::Result<std::vector<InviteRow>> Store::invites(const std::string& owner) {
  auto r = run("SELECT code, status FROM invites WHERE owner = ? ORDER BY created_at, code", {owner});
  if (!r) return kinlet::error(r.error());
  std::vector<InviteRow> out;
  for (const auto& row : *r) out.push_back(InviteRow{row[0].value_or(""), row[1].value_or("")});
  return out;
}

kinlet::Status Store::create_invite(const std::string& owner, const std::string& code, std::int64_t now) {
  auto r = run("INSERT INTO invites (code, owner, status, created_at) VALUES (?, ?, 'available', ?)",
               {code, owner, now});
  if (!r) return kinlet::error(r.error());
  return {};
}

kinlet::Result<std::optional<std::string>> Store::invite_owner(const std::string& code) {
  auto r = run("SELECT owner FROM invites WHERE code = ?", {code});
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return std::optional<std::string>{};
  return std::optional<std::string>{r->front()[0]};
}

kinlet::Result<bool> Store::use_sign_in_state(const std::string& nonce, std::int64_t expires_at) {
  auto r =
      run("INSERT INTO used_sign_in_states (nonce, expires_at) VALUES (?, ?) ON CONFLICT (nonce) DO NOTHING "
          "RETURNING nonce",
          {nonce, expires_at});
  if (!r) return kinlet::error(r.error());
  return !r->empty();
}

kinlet::Status Store::prune(std::int64_t events_before, std::int64_t sessions_before,
                            std::int64_t presence_before) {
  for (auto& [sql, before] :
       {std::pair{"DELETE FROM events WHERE created_at < ?", events_before},
        std::pair{"DELETE FROM agent_sessions WHERE updated_at < ?", sessions_before},
        std::pair{"DELETE FROM presence WHERE updated_at < ?", presence_before},
        std::pair{"DELETE FROM used_sign_in_states WHERE expires_at < ?", events_before}}) {
    auto r = run(sql, {before});
    if (!r) return kinlet::error(r.error());
  }
  return {};
}

}  // namespace quarn
