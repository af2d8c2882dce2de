#include "service/src/routes/presence/presence_board.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "service/src/bus/events.h"
#include "service/src/clock.h"
#include "service/src/http/gzip.h"

namespace quarn {
namespace {

using nlohmann::json;

constexpr auto kMaxCacheAge = std::chrono::seconds(5);  // "ago" texts and sessions move on
constexpr auto kFullReadEvery = std::chrono::seconds(30);
constexpr auto kGzipEvery = std::chrono::seconds(1);
constexpr std::size_t kMostUsersPerRead = 500;
constexpr std::string_view kUserChangePrefix = "user:";

json parse_or(const std::optional<std::string>& text, json fallback) {
  if (!text) return fallback;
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
  static const std::map<std::string, std::string> kLabels = {
      {"debugging", "debugging"}, {"deep-focus", "deep focus"}, {"shipping", "shipping"},
      {"deploying", "shipping"},  {"exploring", "exploring"},   {"reviewing", "exploring"}};
  const auto label = kLabels.find(it->get<std::string>());
  if (label == kLabels.end()) return std::nullopt;
  return label->second;
}

json entry_for(const PresenceRow& p, std::int64_t now, bool active) {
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
  e["isLive"] = active && p.is_live;
  e["roomId"] = active ? or_null(p.room_id) : json(nullptr);
  e["firstSeen"] = iso8601(p.first_seen);
  e["lastSeen"] = iso8601(p.updated_at);
  e["clientMetadata"] = metadata.is_object() ? metadata : json(nullptr);
  json activity = nullptr;
  if (active && metadata.is_object()) {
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

std::string ago_text(std::int64_t age_ms) {
  if (age_ms < 60'000) return "just now";
  if (age_ms < 3'600'000) return std::to_string(age_ms / 60'000) + "m ago";
  if (age_ms < 86'400'000) return std::to_string(age_ms / 3'600'000) + "h ago";
  return std::to_string(age_ms / 86'400'000) + "d ago";
}

std::string user_presence_change(const std::string& handle) {
  return std::string(kUserChangePrefix) + handle;
}

PresenceBody::PresenceBody(std::string json) : json_(std::move(json)) {
  // A weak validator (the gzip form is the same list): the same bytes give the same tag on every
  // instance of the same build, so a client moved to another instance still gets its 304.
  char tag[48];
  std::snprintf(tag, sizeof tag, "W/\"%016zx-%zx\"", std::hash<std::string_view>{}(json_), json_.size());
  etag_ = tag;
}

const std::string& PresenceBody::gzip() const {
  std::call_once(gzip_once_, [this] { gzip_ = gzip_compress(json_); });
  return gzip_;
}

PresenceBoard::PresenceBoard(Database& db, EventBus& bus)
    : store_(db),
      changes_(bus.subscribe(kPresenceChannel, [this](const std::string& what) { invalidate(what); })) {}

void PresenceBoard::invalidate(std::string_view what) {
  {
    std::lock_guard lock(pending_mutex_);
    if (what.starts_with(kUserChangePrefix)) {
      pending_users_.emplace(what.substr(kUserChangePrefix.size()));
      // Nobody read for a long while: one full read is cheaper than this many single ones.
      if (pending_users_.size() > kMostUsersPerRead) {
        pending_users_.clear();
        pending_all_ = true;
      }
    } else if (what == kSessionsChange) {
      pending_sessions_ = true;
    } else {
      pending_all_ = true;
    }
  }
  ++version_;
}

std::optional<std::shared_ptr<const PresenceBody>> PresenceBoard::cached() const {
  std::lock_guard lock(mutex_);
  if (!body_) return std::nullopt;
  const auto age = std::chrono::steady_clock::now() - built_at_;
  const bool fresh = body_version_ == version_ && age <= kMaxCacheAge;
  // While someone rebuilds it, the previous answer is good enough: under a stream of publishes
  // there is one rebuild at a time, and readers do not queue behind it.
  if (fresh || building_) return body_;
  return std::nullopt;
}

kinlet::Result<std::shared_ptr<const PresenceBody>> PresenceBoard::current() {
  if (auto hit = cached()) return *hit;
  std::lock_guard build(build_mutex_);
  if (auto hit = cached()) return *hit;  // built while this request waited
  building_ = true;
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{building_};
  // Read before the rows, so a change that lands during the build leaves the result stale.
  const std::uint64_t version = version_;
  const auto now = now_ms();
  if (auto s = refresh(now); !s) return kinlet::error(s.error());
  auto body = std::make_shared<const PresenceBody>(render(now));
  std::lock_guard lock(mutex_);
  body_ = body;
  built_at_ = std::chrono::steady_clock::now();
  body_version_ = version;
  return body;
}

std::shared_ptr<const PresenceBody> PresenceBoard::for_gzip(std::shared_ptr<const PresenceBody> latest) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    if (gzipped_ && gzipped_ != latest && now - gzipped_at_ < kGzipEvery) return gzipped_;
    if (gzipped_ != latest) {
      gzipped_ = latest;
      gzipped_at_ = now;
    }
  }
  latest->gzip();  // compressed once; readers arriving meanwhile wait for this compression
  return latest;
}

kinlet::Status PresenceBoard::refresh(std::int64_t now) {
  const auto steady_now = std::chrono::steady_clock::now();
  bool all = false, sessions = false;
  std::set<std::string> users;
  {
    std::lock_guard lock(pending_mutex_);
    // Now and then everything is read again, for changes nobody announced (a display name taken
    // at sign-in, the periodic clean-up).
    all = pending_all_ || steady_now - full_read_at_ >= kFullReadEvery;
    sessions = all || pending_sessions_ || steady_now - sessions_read_at_ >= kMaxCacheAge;
    if (!all) users.swap(pending_users_);
    pending_users_.clear();
    pending_all_ = pending_sessions_ = false;
  }
  // A failed read leaves everything to be read again by the next build.
  auto retry_all = [this](const std::string& error) {
    std::lock_guard lock(pending_mutex_);
    pending_all_ = true;
    return kinlet::Status(kinlet::error(error));
  };
  if (all) {
    auto rows = store_.list(now - kListedFor);
    if (!rows) return retry_all(rows.error());
    // Unchanged rows keep their serialised text.
    Ordered previous = std::move(entries_);
    entries_.clear();
    updated_of_.clear();
    for (auto& row : *rows) {
      auto key = std::make_pair(row.updated_at, row.handle);
      auto old = previous.find(key);
      if (old != previous.end() && old->second.row == row) {
        updated_of_.emplace(row.handle, row.updated_at);
        entries_.insert(previous.extract(old));
      } else {
        put(std::move(row));
      }
    }
    full_read_at_ = steady_now;
  } else if (!users.empty()) {
    auto rows = store_.list_of(std::vector<std::string>(users.begin(), users.end()), now - kListedFor);
    if (!rows) return retry_all(rows.error());
    for (const auto& handle : users) drop(handle);
    for (auto& row : *rows) put(std::move(row));
  }
  if (sessions) {
    auto list = store_.list_sessions(now - kSessionFor);
    if (!list) return retry_all(list.error());
    json records = json::array();
    for (const auto& s : *list) {
      json record = parse_or(s.record, json::object());
      record["handle"] = s.id;
      record["parent"] = s.parent;
      record["type"] = "session";
      record["status"] = "active";
      if (!record.contains("updatedAt")) record["updatedAt"] = iso8601(s.updated_at);
      records.push_back(std::move(record));
    }
    sessions_json_ = records.dump();
    sessions_read_at_ = steady_now;
  }
  return {};
}

void PresenceBoard::put(PresenceRow row) {
  drop(row.handle);
  updated_of_.emplace(row.handle, row.updated_at);
  auto key = std::make_pair(row.updated_at, row.handle);
  entries_.emplace(std::move(key), Entry{std::move(row), false, {}, {}});
}

void PresenceBoard::drop(const std::string& handle) {
  auto it = updated_of_.find(handle);
  if (it == updated_of_.end()) return;
  entries_.erase(std::make_pair(it->second, handle));
  updated_of_.erase(it);
}

std::string PresenceBoard::render(std::int64_t now) {
  std::string active = "[", away = "[";
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& entry = it->second;
    const std::int64_t age = now - entry.row.updated_at;
    if (age > kListedFor) {
      updated_of_.erase(entry.row.handle);
      it = entries_.erase(it);
      continue;
    }
    // Only an entry whose state or "ago" text moved on is serialised again.
    const bool is_active = age < kActiveFor;
    std::string ago = ago_text(age);
    if (entry.text.empty() || entry.active != is_active || entry.ago != ago) {
      entry.active = is_active;
      entry.ago = std::move(ago);
      entry.text = entry_for(entry.row, now, is_active).dump();
    }
    std::string& into = is_active ? active : away;
    if (into.size() > 1) into += ',';
    into += entry.text;
    ++it;
  }
  active += ']';
  away += ']';
  // Keys in the order the serialiser would write them.
  std::string body;
  body.reserve(active.size() + away.size() + sessions_json_.size() + 40);
  body.append("{\"active\":").append(active).append(",\"away\":").append(away);
  body.append(",\"sessions\":").append(sessions_json_).append("}");
  return body;
}

kinlet::Result<std::vector<PresenceBoard::Suggestion>> PresenceBoard::suggestions(const std::string& me,
                                                                                  int limit) {
  const auto now = now_ms();
  auto rows = store_.list(now - kListedFor);
  if (!rows) return kinlet::error(rows.error());
  json mine = json::object();
  for (const auto& p : *rows) {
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
