// Broadcast rooms and their event stream: "start"/"stop" by the broadcaster, "join"/"leave" by
// viewers, "chunk" output from the broadcaster alone; the stream needs no token (the page's own
// event source opens it) and knows a room only by its unguessable id.
#include "service/src/routes/watch/watch.h"

#include <limits>

#include "service/src/auth/crypto.h"
#include "service/src/clock.h"
#include "service/src/http/responses.h"
#include "service/src/routes/families.h"
#include "service/src/routes/presence/presence_board.h"
#include "service/src/routes/presence/presence_store.h"
#include "service/src/routes/watch/watch_store.h"

namespace quarn {
namespace {

constexpr std::size_t kMaxChunk = 16 * 1024;

// Goes straight onto the room's bus channel without storing anything. Callers pass id 0 unless the
// event is a stored chunk.
void publish_to_room(Deps& deps, const std::string& room, const EventRow& e) {
  deps.events.bus().publish(room_channel(room), encode_event(e));
}

void publish_viewers(Deps& deps, const std::string& room, std::int64_t count) {
  publish_to_room(deps, room, EventRow{0, room_channel(room), "viewers", json{{"count", count}}.dump()});
}

// A room whose broadcaster's presence has lapsed is over, whichever instance notices first.
std::variant<Room, HttpResponse> live_room(Deps& deps, const std::string& room_id) {
  // Empty ids and ids over 64 characters get the same 404 as an unknown room, without a query.
  if (room_id.empty() || room_id.size() > 64) return error_response(404, "no such room");
  auto room = WatchStore(deps.db).open_room(room_id);
  if (!room) return unavailable(room.error());
  if (!*room) return error_response(404, "no such room");
  auto seen = PresenceStore(deps.db).updated_at((*room)->broadcaster);
  if (!seen) return unavailable(seen.error());
  // The room is over when the broadcaster has no presence time or it is older than kActiveFor (10
  // minutes). For example, at now 1,000,000 ms a presence time of 350,000 is below 400,000, so the
  // rooms are closed. A failed stop_live is ignored and the 404 is still sent.
  if (!*seen || **seen < now_ms() - kActiveFor) {
    (void)stop_live(deps, (*room)->broadcaster);
    return error_response(404, "this broadcast has ended");
  }
  return **room;
}

HttpResponse change(Deps& deps, const Call& call) {
  const json& b = call.body;
  if (names_someone_else(b, call.me, {"handle", "from"})) {
    return error_response(403, "you can only act as yourself");
  }
  const std::string action = b.value("action", "");
  if (action == "start") {
    auto current = WatchStore(deps.db).open_room_of(call.me);
    if (!current) return unavailable(current.error());
    // The opening allowance is spent only when no room is open, so repeating "start" answers the
    // open room without counting again.
    if (!*current && !deps.room_openings.allow(call.me)) return too_many_requests();
    auto room = go_live(deps, call.me);
    if (!room) return unavailable(room.error());
    return json_response(200, json{{"success", true}, {"roomId", *room}});
  }
  if (action == "stop") {
    if (auto s = stop_live(deps, call.me); !s) return unavailable(s.error());
    return json_response(200, json{{"success", true}});
  }
  if (action != "join" && action != "leave" && action != "chunk") {
    return error_response(400, "action must be start, stop, join, leave or chunk");
  }
  if (!b.contains("roomId") || !b["roomId"].is_string()) return error_response(400, "roomId is required");
  const std::string room_id = b["roomId"].get<std::string>();
  if (action == "leave") {
    // Leaving works after the room ended too (nothing to count then).
    auto count = WatchStore(deps.db).leave(room_id, call.me);
    if (!count) return unavailable(count.error());
    auto open = WatchStore(deps.db).open_room(room_id);
    if (open && *open) publish_viewers(deps, room_id, *count);
    return json_response(200, json{{"success", true}});
  }
  // join and chunk need a live room, and this check may end a lapsed room as a side effect.
  auto room = live_room(deps, room_id);
  if (auto* refusal = std::get_if<HttpResponse>(&room)) return *refusal;
  if (action == "join") {
    // join is an upsert, so joining twice refreshes joined_at and leaves the count unchanged.
    auto count = WatchStore(deps.db).join(room_id, call.me, now_ms());
    if (!count) return unavailable(count.error());
    publish_viewers(deps, room_id, *count);
    return json_response(200, json{{"success", true}, {"viewers", *count}});
  }
  // This check runs after live_room, so a lapsed room answers 404 before a non-broadcaster would
  // get 403.
  if (std::get<Room>(room).broadcaster != call.me) {
    return error_response(403, "only the broadcaster can post output");
  }
  auto content = text_field(b, "content", kMaxChunk);
  if (auto* refusal = std::get_if<HttpResponse>(&content)) return *refusal;
  // Absent content reads as empty and is refused below.
  const auto text = std::get<std::optional<std::string>>(content).value_or("");
  if (text.empty()) return error_response(400, "content must be non-empty text");
  if (auto s = post_chunk(deps, room_id, text); !s) return unavailable(s.error());
  return json_response(200, json{{"success", true}});
}

std::variant<StreamGrant, HttpResponse> watch_stream(Deps& deps, const Call& call) {
  const std::string room_id = call.query("room");
  auto room = live_room(deps, room_id);
  if (auto* refusal = std::get_if<HttpResponse>(&room)) return *refusal;
  StreamGrant grant;
  // Watchers need no sign-in, so their streams are counted per address; the allowance is larger
  // than a user's, as many people may share one address.
  grant.owner = "address:" + call.request.remote_address;
  grant.owner_cap = deps.config.watch_streams_per_address;
  grant.channels = {room_channel(room_id)};
  grant.final_kind = "end";
  // Replays bring the recent output and then the current viewer count.
  grant.missed = [&deps, room_id](std::int64_t after) -> kinlet::Result<std::vector<EventRow>> {
    WatchStore rooms(deps.db);
    auto chunks = rooms.chunks_after(room_id, after, kRoomBacklog);
    if (!chunks) return chunks;
    auto count = rooms.viewers(room_id);
    if (!count) return kinlet::error(count.error());
    chunks->push_back(EventRow{0, room_channel(room_id), "viewers", json{{"count", *count}}.dump()});
    return chunks;
  };
  // With no Last-Event-ID, replay starts from 0, so a new watcher first gets the newest 200
  // chunks. The parsed id is bounded by half the int64 range.
  std::int64_t after = 0;
  const std::string last = call.request.last_event_id;
  if (!last.empty()) {
    const auto id = parse_number(last, 0, std::numeric_limits<std::int64_t>::max() / 2);
    if (!id) return error_response(400, "Last-Event-ID must be a number");
    after = *id;
  }
  grant.last_event_id = after;
  grant.baseline = after;
  return grant;
}

// Rooms whose broadcaster's presence lapsed end even when nobody touches them; ended rooms and old
// output are dropped.
kinlet::Status end_lapsed_rooms(Deps& deps, std::int64_t now) {
  // If the room query fails, pruning still runs. A failed presence lookup skips only that room.
  auto rooms = WatchStore(deps.db).open_rooms_started_before(now - kActiveFor);
  if (rooms) {
    for (const auto& room : *rooms) {
      auto seen = PresenceStore(deps.db).updated_at(room.broadcaster);
      if (seen && (!*seen || **seen < now - kActiveFor)) (void)stop_live(deps, room.broadcaster);
    }
  }
  // Removes rooms ended before now - kHour with their chunks, and every chunk created before now -
  // kDay.
  return WatchStore(deps.db).prune(now - kHour, now - kDay);
}

}  // namespace

kinlet::Result<std::string> go_live(Deps& deps, const std::string& broadcaster) {
  WatchStore rooms(deps.db);
  auto current = rooms.open_room_of(broadcaster);
  if (!current) return kinlet::error(current.error());
  // An open room is reused. Otherwise a new room gets a random_hex(16) id.
  std::string room_id = *current ? (*current)->id : random_hex(16);
  if (!*current) {
    if (auto s = rooms.open(room_id, broadcaster, now_ms()); !s) return kinlet::error(s.error());
  }
  // The live mark and presence change are applied on every start, even a repeated one.
  if (auto s = PresenceStore(deps.db).set_live(broadcaster, true, room_id); !s)
    return kinlet::error(s.error());
  // Only a room newly opened is news to everyone: a repeated start changes nothing they see.
  if (!*current) {
    if (auto e =
            deps.events.emit(kEveryone, "live", json{{"handle", broadcaster}, {"roomId", room_id}}.dump());
        !e)
      return kinlet::error(e.error());
  }
  deps.presence_changed(user_presence_change(broadcaster));
  return room_id;
}

kinlet::Status stop_live(Deps& deps, const std::string& broadcaster) {
  // All of the broadcaster's open rooms close together. The returned ids drive the "end" events,
  // which match the stream's final_kind, so watchers' streams finish.
  auto ended = WatchStore(deps.db).close_rooms_of(broadcaster, now_ms());
  if (!ended) return kinlet::error(ended.error());
  if (auto s = PresenceStore(deps.db).set_live(broadcaster, false, std::nullopt); !s) return s;
  for (const auto& room : *ended) publish_to_room(deps, room, EventRow{0, room_channel(room), "end", "{}"});
  // Stopping when nothing was open announces nothing but still clears the live mark and signals a
  // presence change.
  if (!ended->empty()) {
    if (auto e = deps.events.emit(kEveryone, "live_ended", json{{"handle", broadcaster}}.dump()); !e)
      return kinlet::error(e.error());
  }
  deps.presence_changed(user_presence_change(broadcaster));
  return {};
}

kinlet::Status post_chunk(Deps& deps, const std::string& room, const std::string& content) {
  // The chunk is stored first so it carries its id. Watchers send that id back as Last-Event-ID to
  // resume from it.
  auto id = WatchStore(deps.db).add_chunk(room, content, now_ms());
  if (!id) return kinlet::error(id.error());
  publish_to_room(deps, room, EventRow{*id, room_channel(room), "chunk", json{{"content", content}}.dump()});
  return {};
}

void register_watch_routes(RouteTable& table) {
  table.add({.method = "POST",
             .path = "/api/watch",
             .body = Body::json_object,
             .handler = change,
             .write_family = "rooms"});
  // The stream is open to anyone. Lapsed rooms are ended by the "rooms" cleanup.
  table.add({.method = "GET", .path = "/api/watch/stream", .access = Access::anyone, .stream = watch_stream});
  table.add_cleanup({"rooms", end_lapsed_rooms});
}

}  // namespace quarn
