#include "context_extractor/recent_turns.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "context_extractor/activity_db.h"
#include "context_extractor/coding_context.h"

namespace kinlet::context {
namespace {

constexpr std::string_view kLatestSession =
    "SELECT event_session_id FROM conversation_events\n"
    "             WHERE event_session_id IS NOT NULL AND event_type IN ('human', 'assistant')\n"
    "             ORDER BY id DESC LIMIT 1";

// The cut happens inside SQLite: SUBSTR counts characters, and long messages never leave the database
// whole.
constexpr std::string_view kSessionTurns =
    "SELECT event_type, COALESCE(SUBSTR(event_message, 1, 2000), '') as msg\n"
    "         FROM conversation_events\n"
    "         WHERE event_session_id = ?1\n"
    "           AND event_type IN ('human', 'assistant')\n"
    "           AND event_message IS NOT NULL\n"
    "           AND event_message != ''\n"
    "         ORDER BY id DESC\n"
    "         LIMIT ?2";

std::optional<std::string> latest_session(const ActivityDb& db) {
  auto query = Query::prepare(db, kLatestSession);
  if (!query || query->step() != Query::Step::Row) return std::nullopt;
  return query->text(0);
}

}  // namespace

std::vector<SessionTurn> extract_recent_turns(uint64_t limit, const ReadOptions& options) {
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
    std::string text = query->text(1).value_or(std::string());
    if (text.empty()) continue;
    const std::string event_type = query->text(0).value_or(std::string());
    turns.push_back({event_type == "human" ? "user" : "assistant", std::move(text)});
  }
  // Newest first from SQLite; the peer reads oldest first.
  std::reverse(turns.begin(), turns.end());
  return turns;
}

}  // namespace kinlet::context
