// Broadcast rooms as stored: rooms, viewers and the recent output, so every instance serves the
// same room.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/src/bus/event_store.h"
#include "service/src/store/database.h"

namespace quarn {

inline constexpr int kRoomBacklog = 200;  // chunks a late joiner is given first

struct Room {
  std::string id, broadcaster;
};

class WatchStore {
 public:
  explicit WatchStore(Database& db) : db_(db) {}
  kinlet::Status open(const std::string& room, const std::string& broadcaster, std::int64_t now);
  kinlet::Result<std::optional<Room>> open_room(const std::string& room);
  kinlet::Result<std::optional<Room>> open_room_of(const std::string& broadcaster);
  // Ends the broadcaster's open rooms; answers their ids.
  kinlet::Result<std::vector<std::string>> close_rooms_of(const std::string& broadcaster, std::int64_t now);
  // Adds or removes a viewer; answers the new count.
  kinlet::Result<std::int64_t> join(const std::string& room, const std::string& viewer, std::int64_t now);
  kinlet::Result<std::int64_t> leave(const std::string& room, const std::string& viewer);
  kinlet::Result<std::int64_t> viewers(const std::string& room);
  kinlet::Result<std::int64_t> add_chunk(const std::string& room, const std::string& content,
                                         std::int64_t now);
  // Chunks with an id above `after`, oldest first: the newest `limit` of them.
  kinlet::Result<std::vector<EventRow>> chunks_after(const std::string& room, std::int64_t after, int limit);
  kinlet::Result<std::vector<Room>> open_rooms_started_before(std::int64_t before);
  kinlet::Status prune(std::int64_t ended_before, std::int64_t chunks_before);

 private:
  Database& db_;
};

std::string room_channel(const std::string& room);

}  // namespace quarn
