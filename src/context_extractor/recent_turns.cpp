/*
 * Reads the turns of the latest session. One statement finds the session id, and a second fetches
 * that session's turns newest first, with the capped limit bound as a parameter. The list is
 * reversed before it is returned. Every failure returns what was collected so far, usually
 * nothing.
 */
#include "context_extractor/recent_turns.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "context_extractor/activity_db.h"
#include "context_extractor/coding_context.h"
#include "context_extractor/statements.h"

namespace kinlet::context {
namespace {

using namespace statements;

std::optional<std::string> latest_session(const ActivityDb& db) {
  auto query = Query::prepare(db, kLatestSession);
  if (!query || query->step() != Query::Step::Row) return std::nullopt;
  return query->text(0);
}

}  // namespace

std::vector<SessionTurn> extract_recent_turns(uint64_t limit, const ReadOptions& options) {
  // A request for 1000 binds 30; smaller requests bind as given.
  const uint64_t effective_limit = std::min(limit, kMaxRecentTurns);
  std::vector<SessionTurn> turns;
  const auto db_path = quarncheck_db_path();
  std::error_code ec;
  if (!std::filesystem::exists(db_path, ec)) return turns;
  auto db = ActivityDb::open(db_path, options);
  if (!db) return turns;
  const auto session_id = latest_session(*db);
  if (!session_id) return turns;

  auto query = Query::prepare(*db, kSessionTurns);
  if (!query || !query->bind(1, *session_id) || !query->bind(2, static_cast<int64_t>(effective_limit)))
    return turns;
  while (query->step() == Query::Step::Row) {
    // A NULL, non-text, invalid UTF-8 or empty text skips the row instead of sending a blank turn.
    std::string text = query->text(1).value_or(std::string());
    if (text.empty()) continue;
    const std::string event_type = query->text(0).value_or(std::string());
    // Every event type other than "human", including a missing one, is labelled assistant.
    turns.push_back({event_type == "human" ? "user" : "assistant", std::move(text)});
  }
  // Newest first from SQLite; the peer reads oldest first.
  std::reverse(turns.begin(), turns.end());
  return turns;
}

}  // namespace kinlet::context
