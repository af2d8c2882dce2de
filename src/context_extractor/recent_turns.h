// The latest turns of the user's most recent agent conversation, for a paired peer to watch.
#pragma once

#include <cstdint>
#include <vector>

#include "context_extractor/read_options.h"
#include "context_extractor/session_turn.h"

namespace kinlet::context {

// The most turns one call answers, whatever `limit` asks for.
inline constexpr uint64_t kMaxRecentTurns = 30;

// At most min(limit, 30) turns of the session of the latest prompt or reply, oldest first, each cut
// to 2000 characters by SQLite. Never fails: no database, no session or a failing statement gives an
// empty list. Opens and closes its own read-only connection.
std::vector<SessionTurn> extract_recent_turns(uint64_t limit, const ReadOptions& options = {});

}  // namespace kinlet::context
