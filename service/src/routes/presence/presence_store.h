// Who published presence and which agent sessions run: the rows behind the presence list.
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
  std::int64_t first_seen = 0;              // filled by list
  std::optional<std::string> display_name;  // filled by list

  bool operator==(const PresenceRow&) const = default;
};

struct SessionRow {
  std::string id, parent, record;  // record: JSON object
  std::int64_t updated_at = 0;
};

class PresenceStore {
 public:
  explicit PresenceStore(Database& db) : db_(db) {}

  // Publishing presence leaves the live flag alone; set_live changes it.
  kinlet::Status upsert(const PresenceRow& row);
  kinlet::Status set_live(const std::string& handle, bool live, const std::optional<std::string>& room_id);
  kinlet::Status remove(const std::string& handle);
  kinlet::Result<std::vector<PresenceRow>> list(std::int64_t since);
  // The rows of these users (those listed since `since`), in no particular order.
  kinlet::Result<std::vector<PresenceRow>> list_of(const std::vector<std::string>& handles,
                                                   std::int64_t since);
  // When `handle` last published, if they did.
  kinlet::Result<std::optional<std::int64_t>> updated_at(const std::string& handle);

  kinlet::Status upsert_session(const SessionRow& row);
  kinlet::Result<bool> delete_session(const std::string& id, const std::string& parent);
  kinlet::Result<std::vector<SessionRow>> list_sessions(std::int64_t since);

  kinlet::Status prune(std::int64_t sessions_before, std::int64_t presence_before);

 private:
  Database& db_;
};

}  // namespace quarn
