/*
 * WatchStore keeps broadcast rooms, their viewers and their recent output in three tables, running
 * each statement on its own through Database::run or exec rather than in one transaction. A room
 * is open while ended_at is NULL. Closing sets ended_at and deletes its viewers, and prune later
 * removes ended rooms and old chunks. Chunk ids come from the serial column and order both the
 * backlog trim and the replay.
 */
#include "service/src/routes/watch/watch_store.h"

#include <nlohmann/json.hpp>

namespace quarn {

// room_id is the primary key, so a repeated id fails with an error instead of reopening the room.
kinlet::Status WatchStore::open(const std::string& room, const std::string& broadcaster, std::int64_t now) {
  return db_.exec("INSERT INTO watch_rooms (room_id, broadcaster, started_at) VALUES (?, ?, ?)",
                  {room, broadcaster, now});
}

kinlet::Result<std::optional<Room>> WatchStore::open_room(const std::string& room) {
  auto r =
      db_.run("SELECT room_id, broadcaster FROM watch_rooms WHERE room_id = ? AND ended_at IS NULL", {room});
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return std::optional<Room>{};
  // NULL columns are read as empty strings.
  return std::optional<Room>{Room{r->front()[0].value_or(""), r->front()[1].value_or("")}};
}

kinlet::Result<std::optional<Room>> WatchStore::open_room_of(const std::string& broadcaster) {
  // If a broadcaster somehow has several open rooms, the newest one is answered.
  auto r = db_.run(
      "SELECT room_id, broadcaster FROM watch_rooms WHERE broadcaster = ? AND ended_at IS NULL ORDER BY "
      "started_at DESC LIMIT 1",
      {broadcaster});
  if (!r) return kinlet::error(r.error());
  if (r->empty()) return std::optional<Room>{};
  return std::optional<Room>{Room{r->front()[0].value_or(""), r->front()[1].value_or("")}};
}

kinlet::Result<std::vector<std::string>> WatchStore::close_rooms_of(const std::string& broadcaster,
                                                                    std::int64_t now) {
  // Only rooms still open are changed, so a second call answers an empty list.
  auto r = db_.run(
      "UPDATE watch_rooms SET ended_at = ? WHERE broadcaster = ? AND ended_at IS NULL RETURNING room_id",
      {now, broadcaster});
  if (!r) return kinlet::error(r.error());
  std::vector<std::string> ids;
  for (const auto& row : *r) {
    ids.push_back(row[0].value_or(""));
    // If a viewer delete fails, the error is returned, and rooms already marked ended stay ended.
    if (auto s = db_.exec("DELETE FROM watch_viewers WHERE room_id = ?", {ids.back()}); !s)
      return kinlet::error(s.error());
  }
  return ids;
}

kinlet::Result<std::int64_t> WatchStore::join(const std::string& room, const std::string& viewer,
                                              std::int64_t now) {
  if (auto s = db_.exec("INSERT INTO watch_viewers (room_id, viewer, joined_at) VALUES (?, ?, ?) ON CONFLICT "
                        "(room_id, viewer) DO UPDATE SET joined_at = excluded.joined_at",
                        {room, viewer, now});
      !s) {
    return kinlet::error(s.error());
  }
  return viewers(room);
}

kinlet::Result<std::int64_t> WatchStore::leave(const std::string& room, const std::string& viewer) {
  if (auto s = db_.exec("DELETE FROM watch_viewers WHERE room_id = ? AND viewer = ?", {room, viewer}); !s)
    return kinlet::error(s.error());
  return viewers(room);
}

kinlet::Result<std::int64_t> WatchStore::viewers(const std::string& room) {
  auto r = db_.run("SELECT COUNT(*) FROM watch_viewers WHERE room_id = ?", {room});
  if (!r) return kinlet::error(r.error());
  // COUNT(*) always returns one row, so front() is valid, and an unknown room counts 0.
  return int_of(r->front()[0]);
}

kinlet::Result<std::int64_t> WatchStore::add_chunk(const std::string& room, const std::string& content,
                                                   std::int64_t now) {
  auto r = db_.run("INSERT INTO watch_chunks (room_id, content, created_at) VALUES (?, ?, ?) RETURNING id",
                   {room, content, now});
  if (!r) return kinlet::error(r.error());
  const auto id = int_of(r->front()[0]);
  // Only the recent output is kept for late joiners: each room keeps its newest kRoomBacklog chunks
  // (each at most 16 KiB, so a room holds a few MiB at the most). Trimmed on every chunk, through the
  // (room_id, id) index, so no room can grow between trims however ids fall.
  if (auto s = db_.exec("DELETE FROM watch_chunks WHERE room_id = ? AND id <= (SELECT id FROM watch_chunks "
                        "WHERE room_id = ? ORDER BY id DESC LIMIT 1 OFFSET ?)",
                        {room, room, std::int64_t{kRoomBacklog}});
      !s) {
    return kinlet::error(s.error());
  }
  return id;
}

kinlet::Result<std::vector<EventRow>> WatchStore::chunks_after(const std::string& room, std::int64_t after,
                                                               int limit) {
  // The newest `limit` rows are taken in descending order, then reversed to oldest first. For
  // example, after 0 with ids 1 to 250 and limit 200, this answers 51 to 250 and skips the first
  // 50.
  auto r =
      db_.run("SELECT id, content FROM watch_chunks WHERE room_id = ? AND id > ? ORDER BY id DESC LIMIT ?",
              {room, after, std::int64_t{limit}});
  if (!r) return kinlet::error(r.error());
  std::vector<EventRow> out;
  for (auto it = r->rbegin(); it != r->rend(); ++it) {
    out.push_back(EventRow{int_of((*it)[0]), room_channel(room), "chunk",
                           nlohmann::json{{"content", (*it)[1].value_or("")}}.dump()});
  }
  return out;
}

kinlet::Result<std::vector<Room>> WatchStore::open_rooms_started_before(std::int64_t before) {
  auto r = db_.run("SELECT room_id, broadcaster FROM watch_rooms WHERE ended_at IS NULL AND started_at < ?",
                   {before});
  if (!r) return kinlet::error(r.error());
  std::vector<Room> out;
  for (const auto& row : *r) out.push_back(Room{row[0].value_or(""), row[1].value_or("")});
  return out;
}

kinlet::Status WatchStore::prune(std::int64_t ended_before, std::int64_t chunks_before) {
  // Chunks go first, while the ended rooms still exist for the subquery to find.
  if (auto s = db_.exec("DELETE FROM watch_chunks WHERE created_at < ? OR room_id IN (SELECT room_id FROM "
                        "watch_rooms WHERE ended_at IS NOT NULL AND ended_at < ?)",
                        {chunks_before, ended_before});
      !s) {
    return s;
  }
  return db_.exec("DELETE FROM watch_rooms WHERE ended_at IS NOT NULL AND ended_at < ?", {ended_before});
}

std::string room_channel(const std::string& room) {
  // This name is shared by publishers, stream grants and replayed rows, so it must stay identical
  // in all three.
  return "room:" + room;
}

}  // namespace quarn
