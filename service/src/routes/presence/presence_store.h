// Who published presence and which agent sessions run: the rows behind the presence list. Every
// write that changes a listed row or removes one takes the next number of the database's presence
// clock, in the order writers commit, so a reader that has seen number n has seen every change up to
// n; a removal leaves a "left" row with its number for a while.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/src/store/database.h"

namespace quarn {

struct PresenceRow {
  std::string handle;
  std::optional<std::string> working_on, project, mood, client_name, client_version, room_id;
  std::string sources = "[]";           // JSON array of the clients that published
  std::optional<std::string> metadata;  // JSON object as published
  bool is_live = false;
  std::int64_t updated_at = 0;
  std::int64_t first_seen = 0;              // filled by reads
  std::optional<std::string> display_name;  // filled by reads
  std::int64_t seq = 0;                     // filled by reads: the change that wrote it last
  // Filled by reads, from the user's own settings: out of everyone else's list, or shown only as
  // online or away until `paused_until` (epoch ms; 0 for none).
  bool invisible = false;
  std::int64_t paused_until = 0;

  bool operator==(const PresenceRow&) const = default;
};

struct SessionRow {
  std::string id, parent, record;  // record: JSON object
  std::int64_t updated_at = 0;
  std::int64_t seq = 0;  // filled by reads
  // Filled by reads: the owner's settings, as for their entry.
  bool invisible = false;
  std::int64_t paused_until = 0;
};

// A user or an agent session no longer there: `parent` is the session's owner (empty for a user).
struct LeftRow {
  std::string parent, id;
  std::int64_t seq = 0, left_at = 0;
};

struct PresenceClock {
  std::string lineage;
  std::int64_t seq = 0;
  // Changes before this one cannot be told from the rows (a deleted account left none naming it):
  // a reader of an older version needs the whole list.
  std::int64_t horizon = 0;
};

// A range of changes: those numbered after `after` up to `upto`, of rows updated since `since`.
struct ChangeRange {
  std::int64_t after = -1, upto = 0, since = 0;
};

// Marks `handle`'s presence row as changed (a display name taken at sign-in), inside the caller's
// transaction.
kinlet::Status stamp_presence(SqlConnection& c, const std::string& handle);
// Marks `handle`'s presence row and agent sessions as changed (who may see them changed), inside the
// caller's transaction.
kinlet::Status stamp_listing(SqlConnection& c, const std::string& handle);
// Removes everything of `handle`'s in the list (entry, agent sessions, and the rows recording that
// they left), inside the caller's transaction, and moves the clock's horizon past it.
kinlet::Status forget_listing(SqlConnection& c, const std::string& handle);

class PresenceStore {
 public:
  explicit PresenceStore(Database& db) : db_(db) {}

  // Publishing presence leaves the live flag alone; set_live changes it.
  kinlet::Status upsert(const PresenceRow& row);
  kinlet::Status set_live(const std::string& handle, bool live, const std::optional<std::string>& room_id);
  kinlet::Status remove(const std::string& handle);
  kinlet::Result<std::vector<PresenceRow>> list(std::int64_t since);
  // When `handle` last published, if they did.
  kinlet::Result<std::optional<std::int64_t>> updated_at(const std::string& handle);

  kinlet::Status upsert_session(const SessionRow& row);
  kinlet::Result<bool> delete_session(const std::string& id, const std::string& parent);

  // Where the clock stands now (rows numbered up to it are committed).
  kinlet::Result<PresenceClock> clock();
  kinlet::Result<std::vector<PresenceRow>> changed_users(const ChangeRange& range);
  kinlet::Result<std::vector<SessionRow>> changed_sessions(const ChangeRange& range);
  // Left rows in the range; `since` applies to when they left.
  kinlet::Result<std::vector<LeftRow>> users_left(const ChangeRange& range);
  kinlet::Result<std::vector<LeftRow>> sessions_left(const ChangeRange& range);

  // Removes sessions and presence older than their limits (each leaving a left row) and left rows
  // older than `left_before`.
  kinlet::Status prune(std::int64_t sessions_before, std::int64_t presence_before, std::int64_t left_before,
                       std::int64_t now);

 private:
  Database& db_;
};

}  // namespace quarn
