// Everything the service keeps, behind one interface over either SQL engine. Blocking: call it from
// the worker threads, never from an I/O thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "service/src/sql.h"

namespace quarn {

struct TokenRecord {
  std::string handle;
  std::int64_t expires_at = 0;
  bool revoked = false;
};

struct PresenceRow {
  std::string handle;
  std::optional<std::string> working_on, project, mood, client_name, client_version, room_id;
  std::string sources = "[]";           // JSON array of the clients that published
  std::optional<std::string> metadata;  // JSON object as published
  bool is_live = false;
  std::int64_t updated_at = 0;
  std::int64_t first_seen = 0;              // filled by list_presence
  std::optional<std::string> display_name;  // filled by list_presence
};

struct SessionRow {
  std::string id, parent, record;  // record: JSON object
  std::int64_t updated_at = 0;
};

struct MessageRow {
  std::int64_t id = 0;
  std::string sender, recipient, body;
  std::int64_t created_at = 0;
  bool read = false;
};

struct ThreadRow {
  std::string with;
  std::int64_t unread = 0;
  std::optional<MessageRow> last;
};

struct EventRow {
  std::int64_t id = 0;
  std::string recipient, kind, data;  // data: JSON object
};

struct InviteRow {
  std::string code, status;
};

// A recipient of "*" is everyone (broadcast notices such as someone going live).
inline constexpr const char* kEveryone = "*";

class Store {
 public:
  explicit Store(std::unique_ptr<SqlEngine> engine) : engine_(std::move(engine)) {}

  SqlDialect dialect() const { return engine_->dialect(); }
  kinlet::Status ping();

  kinlet::Status ensure_user(const std::string& handle, const std::optional<std::string>& display_name,
                             std::int64_t now);
  kinlet::Status insert_token(const std::string& hash, const std::string& handle, std::int64_t now,
                              std::int64_t expires_at);
  kinlet::Result<std::optional<TokenRecord>> find_token(const std::string& hash);
  kinlet::Status extend_token(const std::string& hash, std::int64_t expires_at);
  kinlet::Status revoke_token(const std::string& hash);

  // Publishing presence leaves the live flag alone; set_live changes it.
  kinlet::Status upsert_presence(const PresenceRow& row);
  kinlet::Status set_live(const std::string& handle, bool live, const std::optional<std::string>& room_id);
  kinlet::Status delete_presence(const std::string& handle);
  kinlet::Result<std::vector<PresenceRow>> list_presence(std::int64_t since);

  kinlet::Status upsert_session(const SessionRow& row);
  kinlet::Result<bool> delete_session(const std::string& id, const std::string& parent);
  kinlet::Result<std::vector<SessionRow>> list_sessions(std::int64_t since);

  // Stores the message and its "message" notice in one transaction.
  kinlet::Result<std::pair<MessageRow, EventRow>> send_message(const std::string& sender,
                                                               const std::string& recipient,
                                                               const std::string& body, std::int64_t now);
  kinlet::Result<std::vector<MessageRow>> thread(const std::string& me, const std::string& other, int limit);
  kinlet::Result<std::vector<ThreadRow>> threads(const std::string& me, int limit);
  kinlet::Result<std::int64_t> mark_read(const std::string& me, const std::string& other, std::int64_t now);

  kinlet::Result<EventRow> append_event(const std::string& recipient, const std::string& kind,
                                        const std::string& data, std::int64_t now);
  // Events for `recipient` (and broadcasts) with an id above `after`, oldest first.
  kinlet::Result<std::vector<EventRow>> events_after(const std::string& recipient, std::int64_t after,
                                                     int limit);
  kinlet::Result<std::int64_t> last_event_id();

  kinlet::Result<std::vector<InviteRow>> invites(const std::string& owner);
  kinlet::Status create_invite(const std::string& owner, const std::string& code, std::int64_t now);
  kinlet::Result<std::optional<std::string>> invite_owner(const std::string& code);

  // Records a sign-in state's nonce; false when it was used before (a replayed sign-in return).
  kinlet::Result<bool> use_sign_in_state(const std::string& nonce, std::int64_t expires_at);

  // Drops what nobody can see any more: old events, stale sessions and presence.
  kinlet::Status prune(std::int64_t events_before, std::int64_t sessions_before,
                       std::int64_t presence_before);

 private:
  kinlet::Result<SqlRows> run(const std::string& sql, const std::vector<SqlValue>& params = {});
  std::unique_ptr<SqlEngine> engine_;
};

}  // namespace quarn
