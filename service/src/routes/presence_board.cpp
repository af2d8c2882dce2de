/*
 * Builds and caches the serialised presence list and computes pairing suggestions from the same
 * store. A bus subscription calls invalidate on every presence message. current serves the cached
 * body while its version matches and it is at most five seconds old, or while another thread is
 * rebuilding it; otherwise it rebuilds under build_mutex_. A rebuild reuses each person's
 * serialised entry from the previous build when the fields it shows are unchanged, splits people
 * into active and away arrays, and appends agent sessions. mutex_ guards the published body and
 * its stamps, and entries_ is touched only inside the build.
 */
#include "service/src/routes/presence_board.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "service/src/bus/events.h"
#include "service/src/clock.h"

namespace quarn {
namespace {

using nlohmann::json;

// The body expires even when nothing changed, because entries embed text that depends on now (the
// ago text and whether someone is active or away).
constexpr auto kMaxCacheAge = std::chrono::seconds(5);

json parse_or(const std::optional<std::string>& text, json fallback) {
  if (!text) return fallback;
  // allow_exceptions is false, so invalid JSON yields a discarded value instead of throwing, and
  // the fallback is returned.
  auto parsed = json::parse(*text, nullptr, false);
  return parsed.is_discarded() ? fallback : parsed;
}

json or_null(const std::optional<std::string>& v) {
  return v ? json(*v) : json(nullptr);
}

// A mood for people who declare none, from the phase their client reports.
std::optional<std::string> mood_from_phase(const json& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  const auto it = metadata.find("phase");
  if (it == metadata.end() || !it->is_string()) return std::nullopt;
  // Several phases share a label: deploying reads as shipping and reviewing as exploring. Any
  // other phase gives no mood.
  static const std::map<std::string, std::string> kLabels = {
      {"debugging", "debugging"}, {"deep-focus", "deep focus"}, {"shipping", "shipping"},
      {"deploying", "shipping"},  {"exploring", "exploring"},   {"reviewing", "exploring"}};
  const auto label = kLabels.find(it->get<std::string>());
  if (label == kLabels.end()) return std::nullopt;
  return label->second;
}

json entry_for(const PresenceRow& p, std::int64_t now, bool active) {
  // Metadata that is absent or not valid JSON becomes null, so every metadata lookup below falls
  // back to null or to nothing.
  const json metadata = parse_or(p.metadata, nullptr);
  json e;
  e["handle"] = p.handle;
  e["displayName"] = p.display_name.value_or(p.handle);
  e["workingOn"] = p.working_on.value_or("");
  e["project"] = or_null(p.project);
  e["model"] = metadata.is_object() && metadata.contains("model") && metadata["model"].is_string()
                   ? metadata["model"]
                   : json(nullptr);
  e["ago"] = ago_text(now - p.updated_at);
  e["sources"] = parse_or(p.sources, json::array());
  // A declared mood wins. Otherwise a mood inferred from the phase is shown with mood_inferred
  // true, so clients can tell the two apart.
  if (p.mood) {
    e["mood"] = *p.mood;
    e["mood_inferred"] = false;
  } else if (auto inferred = mood_from_phase(metadata)) {
    e["mood"] = *inferred;
    e["mood_inferred"] = true;
  } else {
    e["mood"] = nullptr;
    e["mood_inferred"] = false;
  }
  // Live state, room and token counts are shown only for active entries: an away user always shows
  // isLive false and no room.
  e["isLive"] = active && p.is_live;
  e["roomId"] = active ? or_null(p.room_id) : json(nullptr);
  e["firstSeen"] = iso8601(p.first_seen);
  e["lastSeen"] = iso8601(p.updated_at);
  e["clientMetadata"] = metadata.is_object() ? metadata : json(nullptr);
  json activity = nullptr;
  if (active && metadata.is_object()) {
    // activity starts as null and becomes an object on the first key set. With neither numeric key
    // present it stays null.
    for (const char* key : {"tokens_in", "tokens_out"}) {
      if (metadata.contains(key) && metadata[key].is_number()) activity[key] = metadata[key];
    }
  }
  e["tokenActivity"] = activity;
  return e;
}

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

// Counts whole units, rounded down: 90 minutes (5,400,000 ms) gives "1h ago". A negative age gives
// "just now".
std::string ago_text(std::int64_t age_ms) {
  if (age_ms < 60'000) return "just now";
  if (age_ms < 3'600'000) return std::to_string(age_ms / 60'000) + "m ago";
  if (age_ms < 86'400'000) return std::to_string(age_ms / 3'600'000) + "h ago";
  return std::to_string(age_ms / 86'400'000) + "d ago";
}

// The callback ignores the message text, so any message on the presence channel invalidates the
// cached body.
PresenceBoard::PresenceBoard(Database& db, EventBus& bus)
    : store_(db), changes_(bus.subscribe(kPresenceChannel, [this](const std::string&) { invalidate(); })) {}

std::optional<std::shared_ptr<const std::string>> PresenceBoard::cached() const {
  std::lock_guard lock(mutex_);
  if (!body_) return std::nullopt;
  const auto age = std::chrono::steady_clock::now() - built_at_;
  const bool fresh = body_version_ == version_ && age <= kMaxCacheAge;
  // While someone rebuilds it, the previous answer is good enough: under a stream of publishes
  // there is one rebuild at a time, and readers do not queue behind it.
  if (fresh || building_) return body_;
  return std::nullopt;
}

kinlet::Result<std::shared_ptr<const std::string>> PresenceBoard::current() {
  if (auto hit = cached()) return *hit;
  // Only one build runs at a time. building_ is set only while this lock is held, which lets
  // cached hand out the old body in the meantime.
  std::lock_guard build(build_mutex_);
  if (auto hit = cached()) return *hit;  // built while this request waited
  building_ = true;
  // Clears building_ on every exit, including the early error returns below. Otherwise cached
  // would keep returning the old body after a failed read.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{building_};
  // Read before the rows, so a change that lands during the build leaves the result stale.
  const std::uint64_t version = version_;
  const auto now = now_ms();
  auto rows = store_.list(now - kListedFor);
  if (!rows) return kinlet::error(rows.error());
  auto sessions = store_.list_sessions(now - kSessionFor);
  if (!sessions) return kinlet::error(sessions.error());
  // Each entry is serialised once and reused while nothing it shows has changed, so a rebuild costs
  // the changed entries plus copying the others.
  std::string active = "[", away = "[";
  std::unordered_map<std::string, Entry> entries;
  entries.reserve(rows->size());
  for (const auto& p : *rows) {
    const bool is_active = now - p.updated_at < kActiveFor;
    const std::string ago = ago_text(now - p.updated_at);
    auto previous = entries_.find(p.handle);
    Entry entry;
    // An entry is reused only when every field its text depends on matches. Because ago is
    // compared, an entry that read "1m ago" at 119 s is rebuilt at 120 s, when it reads "2m ago".
    if (previous != entries_.end() && previous->second.updated_at == p.updated_at &&
        previous->second.active == is_active && previous->second.live == p.is_live &&
        previous->second.room == p.room_id && previous->second.ago == ago &&
        previous->second.display_name == p.display_name) {
      entry = std::move(previous->second);
    } else {
      entry = Entry{p.updated_at,
                    is_active,
                    p.is_live,
                    p.room_id,
                    ago,
                    p.display_name,
                    entry_for(p, now, is_active).dump()};
    }
    std::string& into = is_active ? active : away;
    if (into.size() > 1) into += ',';
    into += entry.text;
    entries.emplace(p.handle, std::move(entry));
  }
  active += ']';
  away += ']';
  // Entries for people no longer listed are dropped here. If either read failed above, the
  // previous entries_ are kept.
  entries_ = std::move(entries);
  json list = json::array();
  for (const auto& s : *sessions) {
    json record = parse_or(s.record, json::object());
    // These four keys are written after the record is parsed, so a stored record cannot override
    // them. updatedAt is kept if the record already has it.
    record["handle"] = s.id;
    record["parent"] = s.parent;
    record["type"] = "session";
    record["status"] = "active";
    if (!record.contains("updatedAt")) record["updatedAt"] = iso8601(s.updated_at);
    list.push_back(std::move(record));
  }
  // Keys in the order the serialiser would write them.
  auto body = std::make_shared<const std::string>("{\"active\":" + active + ",\"away\":" + away +
                                                  ",\"sessions\":" + list.dump() + "}");
  // The body, its build time and its version are published under one lock, so cached always sees
  // the three together.
  std::lock_guard lock(mutex_);
  body_ = body;
  built_at_ = std::chrono::steady_clock::now();
  body_version_ = version;
  return body;
}

// Scores every other listed row from its metadata and project: 2 per shared language, 3 per shared
// project (names compared in lower case and deduplicated) and 1 per shared topic. Rows scoring 0
// stay only if online.
kinlet::Result<std::vector<PresenceBoard::Suggestion>> PresenceBoard::suggestions(const std::string& me,
                                                                                  int limit) {
  const auto now = now_ms();
  auto rows = store_.list(now - kListedFor);
  if (!rows) return kinlet::error(rows.error());
  json mine = json::object();
  for (const auto& p : *rows) {
    // With no row of the caller's own, mine stays empty and only online people are returned, each
    // with the generic reason.
    if (p.handle == me) mine = parse_or(p.metadata, json::object());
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
    if (p.handle == me) continue;
    const json theirs = parse_or(p.metadata, json::object());
    Scored c{{p.handle, now - p.updated_at < kActiveFor, {}}, 0, p.updated_at};
    for (const auto& s : strings_of(theirs, "tech_stack")) {
      if (auto it = my_languages.find(lower(s)); it != my_languages.end()) {
        c.s.reasons.push_back("Also uses " + it->second);
        c.score += 2;
      }
    }
    std::set<std::string> projects;
    for (const auto& s : strings_of(theirs, "top_projects")) projects.insert(lower(s));
    if (p.project) projects.insert(lower(*p.project));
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
  // Higher score first, then online, then most recently updated. stable_sort keeps list order on
  // full ties.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.s.online != b.s.online) return a.s.online;
    return a.updated_at > b.updated_at;
  });
  std::vector<Suggestion> out;
  for (auto& c : scored) {
    if (static_cast<int>(out.size()) >= limit) break;
    out.push_back(std::move(c.s));
  }
  return out;
}

}  // namespace quarn
