/*
 * Ranks other people in the presence list as pairing suggestions for one user. It lists the rows
 * updated within kListedFor and takes the caller's own tech_stack, top_projects and recent_topics
 * from their metadata. Each other row is scored by case-insensitive matches against those, with
 * one reason collected per match. Rows with no match are kept only while online, with a generic
 * reason. The rest are sorted and cut to the limit.
 */
#include "service/src/routes/presence/suggestions.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "service/src/clock.h"
#include "service/src/routes/presence/presence_board.h"
#include "service/src/routes/presence/presence_entry.h"

namespace quarn {
namespace {

using nlohmann::json;

std::vector<std::string> strings_of(const json& metadata, const char* key) {
  std::vector<std::string> out;
  if (!metadata.is_object() || !metadata.contains(key) || !metadata[key].is_array()) return out;
  for (const auto& v : metadata[key]) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// If `me` has no row in the list, the three maps stay empty and every score is 0, so only online
// users come back, each with "Building right now".
kinlet::Result<std::vector<Suggestion>> suggest_peers(PresenceStore store, const std::string& me, int limit) {
  const auto now = now_ms();
  auto rows = store.list(now - kListedFor);
  if (!rows) return kinlet::error(rows.error());
  json mine = json::object();
  for (const auto& p : *rows) {
    if (p.handle == me) mine = stored_json_or(p.metadata, json::object());
  }
  std::map<std::string, std::string> my_languages, my_projects, my_topics;  // lower-case -> as written
  for (const auto& s : strings_of(mine, "tech_stack")) my_languages.emplace(lower(s), s);
  for (const auto& s : strings_of(mine, "top_projects")) my_projects.emplace(lower(s), s);
  for (const auto& s : strings_of(mine, "recent_topics")) my_topics.emplace(lower(s), s);

  struct Scored {
    Suggestion s;
    int score;
    std::int64_t updated_at;
  };
  std::vector<Scored> scored;
  for (const auto& p : *rows) {
    // Invisible users are suggested to nobody; paused ones only as online, never by what they work on.
    if (p.handle == me || p.invisible) continue;
    const bool paused = p.paused_until > now;
    // A paused user's metadata is replaced by an empty object and their project is skipped. They
    // can therefore only score 0 and appear only while online.
    const json theirs = paused ? json::object() : stored_json_or(p.metadata, json::object());
    Scored c{{p.handle, now - p.updated_at < kActiveFor, {}}, 0, p.updated_at};
    for (const auto& s : strings_of(theirs, "tech_stack")) {
      if (auto it = my_languages.find(lower(s)); it != my_languages.end()) {
        c.s.reasons.push_back("Also uses " + it->second);
        c.score += 2;
      }
    }
    // Projects go through a set, so a name given in both top_projects and the project field counts
    // once: "Foo" and "foo" both become "foo" and score 3, not 6.
    std::set<std::string> projects;
    for (const auto& s : strings_of(theirs, "top_projects")) projects.insert(lower(s));
    if (p.project && !paused) projects.insert(lower(*p.project));
    for (const auto& s : projects) {
      if (auto it = my_projects.find(s); it != my_projects.end()) {
        c.s.reasons.push_back("Also works on " + it->second);
        c.score += 3;
      }
    }
    for (const auto& s : strings_of(theirs, "recent_topics")) {
      if (auto it = my_topics.find(lower(s)); it != my_topics.end()) {
        c.s.reasons.push_back("Also into " + it->second);
        c.score += 1;
      }
    }
    if (c.score == 0) {
      if (!c.s.online) continue;
      c.s.reasons.push_back("Building right now");
    }
    scored.push_back(std::move(c));
  }
  // Example: a user sharing a language and a project (score 5) comes before any score-3 user.
  // Equal scores put online users first, then the latest update, and stable_sort keeps list order
  // on full ties.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.s.online != b.s.online) return a.s.online;
    return a.updated_at > b.updated_at;
  });
  std::vector<Suggestion> out;
  for (auto& c : scored) {
    // A limit of zero or less returns an empty list.
    if (static_cast<int>(out.size()) >= limit) break;
    out.push_back(std::move(c.s));
  }
  return out;
}

}  // namespace quarn
