// Direct messages and the conversations they make.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "service/src/bus/event_store.h"
#include "service/src/store/database.h"

namespace quarn {

struct MessageRow {
  std::int64_t id = 0;
  std::string sender, recipient, body;
  std::int64_t created_at = 0;
  bool read = false;
};

// The columns `message_from` reads, in its order.
inline constexpr const char* kMessageColumns = "id, sender, recipient, body, created_at, read_at";
MessageRow message_from(const SqlRow& r);

struct ThreadRow {
  std::string with;
  std::int64_t unread = 0;
  std::optional<MessageRow> last;
};

class MessageStore {
 public:
  explicit MessageStore(Database& db) : db_(db) {}

  // Stores the message and its "message" notice in one transaction. With `client_id`, a message the
  // sender already stored under that id is answered instead (no second row, no second notice:
  // `EventRow::id` is 0 then).
  kinlet::Result<std::pair<MessageRow, EventRow>> send(
      const std::string& sender, const std::string& recipient, const std::string& body, std::int64_t now,
      const std::optional<std::string>& client_id = std::nullopt);
  // The newest `limit` messages between the two with an id below `before`, oldest first. Ids only grow,
  // so paging back by the oldest id seen never skips nor repeats a message, whatever arrives meanwhile.
  kinlet::Result<std::vector<MessageRow>> thread(const std::string& me, const std::string& other, int limit,
                                                 std::int64_t before);
  kinlet::Result<std::vector<ThreadRow>> threads(const std::string& me, int limit);
  // How many of `sender`'s messages `recipient` has not read.
  kinlet::Result<std::int64_t> unread_from(const std::string& sender, const std::string& recipient);
  // Marks what `other` sent to `me` read; answers how many were newly marked.
  kinlet::Result<std::int64_t> mark_read(const std::string& me, const std::string& other, std::int64_t now);
  // How each of `handles` is shown: their display name, "deleted user" for a deleted account's
  // stand-in, else the handle itself.
  kinlet::Result<std::map<std::string, std::string>> display_names(const std::set<std::string>& handles);

  // Inside the caller's transaction: every message `handle` sent or received now names `stand_in` in
  // their place (so the other side keeps the conversation, one per deleted account), their messages to
  // themselves are dropped, and the search index follows.
  static kinlet::Status hand_over_in(SqlConnection& c, SqlDialect dialect, const std::string& handle,
                                     const std::string& stand_in);

 private:
  Database& db_;
};

}  // namespace quarn
