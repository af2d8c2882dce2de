// Broadcast rooms: a user goes live, peers watch the output as it streams in. Chunks and viewer
// counts travel on the room's bus channel; these are shared by the watch routes and the demo
// builders.
#pragma once

#include <string>

#include "service/src/routes/deps.h"

namespace quarn {

// Opens a room for the broadcaster (or answers the one already open): marks them live in the
// presence list and tells everyone.
kinlet::Result<std::string> go_live(Deps& deps, const std::string& broadcaster);
// Ends the broadcaster's rooms: clears the live mark, tells everyone and ends the rooms' streams.
kinlet::Status stop_live(Deps& deps, const std::string& broadcaster);
// Appends output to a room and sends it to its watchers.
kinlet::Status post_chunk(Deps& deps, const std::string& room, const std::string& content);

}  // namespace quarn
