// The statements the readers run, word for word. The benchmark hands the very same texts to the
// sqlite3 shell, so the two measure the same work.
#pragma once

#include <string_view>

namespace kinlet::context::statements {

// The coding profile, one statement per step.
inline constexpr std::string_view kLatestAssistantEvent =
    "SELECT file_name, event_git_branch, event_model, event_session_id, event_timestamp\n"
    "         FROM conversation_events\n"
    "         WHERE event_type = 'assistant'\n"
    "         ORDER BY id DESC LIMIT 1";

// Binds one session id as ?1; if no row matches, both columns come back NULL, not an empty result.
inline constexpr std::string_view kSessionSpan =
    "SELECT MIN(event_timestamp), MAX(event_timestamp)\n"
    "                     FROM conversation_events\n"
    "                     WHERE event_session_id = ?1";

// ?1 is compared with date(inserted_at), which SQLite gives as YYYY-MM-DD text, so the bound day
// must be in that form; COALESCE turns a day with no matches into 0 for both sums.
inline constexpr std::string_view kTokensToday =
    "SELECT COALESCE(SUM(event_input_tokens), 0), COALESCE(SUM(event_output_tokens), 0)\n"
    "         FROM conversation_events\n"
    "         WHERE date(inserted_at) = ?1 AND event_type = 'assistant'";

// datetime('now', '-7 days') yields UTC text as YYYY-MM-DD HH:MM:SS and > compares inserted_at
// with it; the 20 busiest file names come first, with their counts.
inline constexpr std::string_view kTopProjects =
    "SELECT file_name, COUNT(*) as cnt\n"
    "         FROM conversation_events\n"
    "         WHERE inserted_at > datetime('now', '-7 days')\n"
    "         GROUP BY file_name\n"
    "         ORDER BY cnt DESC\n"
    "         LIMIT 20";

// Same seven-day window and grouping as kTopProjects, but it returns only the names, up to 50,
// busiest first; ties keep no set order.
inline constexpr std::string_view kTopFiles =
    "SELECT file_name FROM conversation_events\n"
    "         WHERE inserted_at > datetime('now', '-7 days')\n"
    "         GROUP BY file_name ORDER BY COUNT(*) DESC LIMIT 50";

// Always one row; COUNT(DISTINCT) leaves out NULL session ids, so events without a session add
// nothing.
inline constexpr std::string_view kWeeklySessions =
    "SELECT COUNT(DISTINCT event_session_id)\n"
    "         FROM conversation_events\n"
    "         WHERE inserted_at > datetime('now', '-7 days')";

// Each calendar day appears once, so LIMIT 60 matches the 60-day window; days come newest first.
inline constexpr std::string_view kActiveDays =
    "SELECT DISTINCT date(inserted_at) as day\n"
    "         FROM conversation_events\n"
    "         WHERE inserted_at > datetime('now', '-60 days')\n"
    "         ORDER BY day DESC\n"
    "         LIMIT 60";

// Rows arrive newest first by id; a reader that wants them in the order they were typed has to
// reverse them.
inline constexpr std::string_view kRecentPrompts =
    "SELECT event_message FROM conversation_events\n"
    "         WHERE event_type = 'human' AND inserted_at > datetime('now', '-1 day')\n"
    "         AND event_message IS NOT NULL\n"
    "         ORDER BY id DESC LIMIT 20";

// The inner COALESCE keeps a row with NULL output tokens counted by its input tokens; a row whose
// sum is NULL adds nothing to SUM.
inline constexpr std::string_view kLastHourTokens =
    "SELECT COALESCE(SUM(event_input_tokens + COALESCE(event_output_tokens, 0)), 0)\n"
    "         FROM conversation_events\n"
    "         WHERE inserted_at > datetime('now', '-1 hour')\n"
    "         AND event_type = 'assistant'";

// The recent turns.
inline constexpr std::string_view kLatestSession =
    "SELECT event_session_id FROM conversation_events\n"
    "             WHERE event_session_id IS NOT NULL AND event_type IN ('human', 'assistant')\n"
    "             ORDER BY id DESC LIMIT 1";

// The cut happens inside SQLite: SUBSTR counts characters, and long messages never leave the database
// whole.
inline constexpr std::string_view kSessionTurns =
    "SELECT event_type, COALESCE(SUBSTR(event_message, 1, 2000), '') as msg\n"
    "         FROM conversation_events\n"
    "         WHERE event_session_id = ?1\n"
    "           AND event_type IN ('human', 'assistant')\n"
    "           AND event_message IS NOT NULL\n"
    "           AND event_message != ''\n"
    "         ORDER BY id DESC\n"
    "         LIMIT ?2";

}  // namespace kinlet::context::statements
