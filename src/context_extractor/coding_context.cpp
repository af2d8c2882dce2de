#include "context_extractor/coding_context.h"

#include <chrono>
#include <limits>
#include <string_view>
#include <system_error>

#include "common/home.h"
#include "context_extractor/dates.h"
#include "context_extractor/keyword_tables.h"
#include "context_extractor/memory_folders.h"
#include "context_extractor/project_name.h"
#include "context_extractor/ranking.h"
#include "context_extractor/statements.h"

namespace kinlet::context {
namespace {

namespace fs = std::filesystem;
using namespace statements;

constexpr uint64_t kStuckTokens = 100000;
constexpr uint64_t kStuckSessionMinutes = 60;

uint64_t non_negative(std::optional<int64_t> value) {
  return value && *value > 0 ? static_cast<uint64_t>(*value) : 0;
}

// Step 1. Answers the session id of the latest assistant event, if it has one.
std::optional<std::string> read_latest_assistant_event(const ActivityDb& db, CodingDNA& profile) {
  auto query = Query::prepare(db, kLatestAssistantEvent);
  if (!query || query->step() != Query::Step::Row) return std::nullopt;
  profile.active_project = extract_project_from_path(query->text(0).value_or(std::string()));
  profile.branch = query->text(1);
  profile.model = query->text(2);
  return query->text(3);
}

// Step 2. Whole minutes between the session's first and last event, 0 when either is not RFC 3339.
void read_session_minutes(const ActivityDb& db, const std::string& session_id, CodingDNA& profile) {
  auto query = Query::prepare(db, kSessionSpan);
  if (!query || !query->bind(1, session_id) || query->step() != Query::Step::Row) return;
  const auto first = query->text(0);
  const auto last = query->text(1);
  if (!first || !last) return;
  const auto start = parse_rfc3339(*first);
  const auto end = parse_rfc3339(*last);
  if (!start || !end) return;
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(*end - *start).count();
  profile.session_minutes = minutes > 0 ? static_cast<uint64_t>(minutes) : 0;
}

// Step 3. The parameter is the local date, compared with the date of the stored UTC text.
void read_tokens_today(const ActivityDb& db, const std::string& today, CodingDNA& profile) {
  auto query = Query::prepare(db, kTokensToday);
  if (!query || !query->bind(1, today) || query->step() != Query::Step::Row) return;
  profile.tokens_today.input = non_negative(query->integer(0));
  profile.tokens_today.output = non_negative(query->integer(1));
}

// Step 4. Transcript files of the same project are merged before ranking.
void read_top_projects(const ActivityDb& db, CodingDNA& profile) {
  auto query = Query::prepare(db, kTopProjects);
  if (!query) return;
  Tally projects;
  while (query->step() == Query::Step::Row) {
    if (auto project = extract_project_from_path(query->text(0).value_or(std::string()))) {
      projects.add(*project, non_negative(query->integer(1)));
    }
  }
  profile.top_projects = projects.top();
}

// Step 5.
void read_top_languages(const ActivityDb& db, CodingDNA& profile) {
  auto query = Query::prepare(db, kTopFiles);
  if (!query) return;
  Tally languages;
  while (query->step() == Query::Step::Row) {
    const auto file_name = query->text(0);
    if (!file_name) continue;
    for (std::string_view language : languages_of(ascii_lowercase(*file_name))) languages.add(language);
  }
  profile.top_languages = languages.top();
}

// Step 6.
void read_weekly_sessions(const ActivityDb& db, CodingDNA& profile) {
  auto query = Query::prepare(db, kWeeklySessions);
  if (!query || query->step() != Query::Step::Row) return;
  const auto sessions = query->integer(0);
  if (sessions && *sessions >= 0 && *sessions <= std::numeric_limits<uint32_t>::max()) {
    profile.weekly_sessions = static_cast<uint32_t>(*sessions);
  }
}

// Step 7. Consecutive active days ending today; a quiet today breaks the streak.
void read_streak(const ActivityDb& db, date::year_month_day today, CodingDNA& profile) {
  auto query = Query::prepare(db, kActiveDays);
  if (!query) return;
  std::vector<std::string> days;
  while (query->step() == Query::Step::Row) {
    if (auto day = query->text(0)) days.push_back(std::move(*day));
  }
  uint32_t streak = 0;
  for (size_t i = 0; i < days.size(); ++i) {
    const auto day = parse_day(days[i]);
    if (!day || date::sys_days{*day} != date::sys_days{today} - date::days{static_cast<int>(i)}) break;
    streak = static_cast<uint32_t>(i + 1);
  }
  profile.streak_days = streak;
}

// Step 8. A keyword counts at most once per prompt.
void read_recent_topics(const ActivityDb& db, CodingDNA& profile) {
  auto query = Query::prepare(db, kRecentPrompts);
  if (!query) return;
  Tally topics;
  while (query->step() == Query::Step::Row) {
    const auto message = query->text(0);
    if (!message) continue;
    for (std::string_view topic : topics_of(ascii_lowercase(*message))) topics.add(topic);
  }
  profile.recent_topics = topics.top();
}

// Step 9. Heavy token use in the last hour inside a session longer than an hour.
void read_stuck_signal(const ActivityDb& db, CodingDNA& profile) {
  auto query = Query::prepare(db, kLastHourTokens);
  if (!query || query->step() != Query::Step::Row) return;
  const auto tokens = query->integer(0);
  profile.stuck_signal = tokens && *tokens > static_cast<int64_t>(kStuckTokens) &&
                         profile.session_minutes > kStuckSessionMinutes;
}

}  // namespace

fs::path quarncheck_db_path() {
  return home_or_current() / ".quarn-check" / "quarn_check.db";
}

void extract_from_quarncheck(const ActivityDb& db, CodingDNA& profile) {
  // One reading of the clock for both steps that need "today", so they agree around midnight.
  const date::year_month_day today = local_today();
  if (auto session_id = read_latest_assistant_event(db, profile))
    read_session_minutes(db, *session_id, profile);
  read_tokens_today(db, day_text(today), profile);
  read_top_projects(db, profile);
  read_top_languages(db, profile);
  read_weekly_sessions(db, profile);
  read_streak(db, today, profile);
  read_recent_topics(db, profile);
  read_stuck_signal(db, profile);
}

CodingDNA extract_coding_context(const ReadOptions& options) {
  CodingDNA profile;
  const fs::path db_path = quarncheck_db_path();
  std::error_code ec;
  if (fs::exists(db_path, ec)) {
    // The connection closes at the end of this block, before the folders are scanned.
    if (auto db = ActivityDb::open(db_path, options)) extract_from_quarncheck(*db, profile);
  }
  profile.projects_known = scan_projects_known(home_or_current() / ".claude" / "projects");
  return profile;
}

}  // namespace kinlet::context
