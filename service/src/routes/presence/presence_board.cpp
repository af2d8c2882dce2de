#include "service/src/routes/presence/presence_board.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "service/src/bus/events.h"
#include "service/src/clock.h"
#include "service/src/http/gzip.h"
#include "service/src/routes/presence/presence_entry.h"

namespace quarn {
namespace {

using nlohmann::json;

constexpr auto kMaxCacheAge = std::chrono::seconds(5);  // "ago" texts and sessions move on
constexpr auto kGzipEvery = std::chrono::seconds(1);
constexpr std::size_t kAnswersKept = 64;
constexpr std::string_view kUserChangePrefix = "user:";

std::string quoted(const std::string& text) {
  return json(text).dump();
}

std::string session_text(const SessionRow& s) {
  json record = stored_json_or(s.record, json::object());
  if (!record.is_object()) record = json::object();
  record["handle"] = s.id;
  record["parent"] = s.parent;
  record["type"] = "session";
  record["status"] = "active";
  if (!record.contains("updatedAt")) record["updatedAt"] = iso8601(s.updated_at);
  return record.dump();
}

void append_item(std::string& list, const std::string& item) {
  if (list.size() > 1) list += ',';
  list += item;
}

}  // namespace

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

PresenceBoard::PresenceBoard(Database& db, EventBus& bus, std::chrono::milliseconds every)
    : store_(db),
      blocks_(db),
      every_(every),
      changes_(bus.subscribe(kPresenceChannel, [this](const std::string& what) { invalidate(what); })) {}

void PresenceBoard::invalidate(std::string_view what) {
  if (what == kBlocksChange) {
    blocks_.invalidate();
    return;
  }
  ++nudges_;
}

std::optional<std::shared_ptr<const PresenceBody>> PresenceBoard::cached(bool at_once) const {
  std::lock_guard lock(mutex_);
  if (!body_) return std::nullopt;
  const auto age = std::chrono::steady_clock::now() - built_at_;
  const bool fresh = (body_nudges_ == nudges_ || (!at_once && age < every_)) && age <= kMaxCacheAge &&
                     now_ms() < next_pause_end_;
  // While someone rebuilds it, the previous answer is good enough: under a stream of publishes
  // there is one rebuild at a time, and readers do not queue behind it.
  if (fresh || building_) return body_;
  return std::nullopt;
}

kinlet::Result<std::shared_ptr<const PresenceBody>> PresenceBoard::current(bool at_once) {
  if (auto hit = cached(at_once)) return *hit;
  std::lock_guard build(build_mutex_);
  if (auto hit = cached(at_once)) return *hit;  // built while this request waited
  building_ = true;
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{building_};
  // Read before the rows, so a change that lands during the build leaves the result stale.
  const std::uint64_t nudges = nudges_;
  const auto now = now_ms();
  if (auto s = refresh(now); !s) return kinlet::error(s.error());
  std::string rendered = render(now);
  std::lock_guard lock(mutex_);
  // An unchanged list keeps its version (and so its validator); any change gives a new one.
  const bool same = body_ && version_.lineage == lineage_ && version_.seq == seq_ && rendered == rendered_;
  if (!same) {
    version_ = PresenceVersion{lineage_, seq_, now};
    body_ = std::make_shared<const PresenceBody>(rendered + ",\"version\":" + quoted(version_text(version_)) +
                                                 "}");
    rendered_ = std::move(rendered);
  }
  built_at_ = std::chrono::steady_clock::now();
  body_nudges_ = nudges;
  return body_;
}

std::optional<std::shared_ptr<const PresenceBody>> PresenceBoard::cached_since(
    const PresenceVersion& since) const {
  PresenceVersion version;
  {
    std::lock_guard lock(mutex_);
    if (!body_) return std::nullopt;
    const auto age = std::chrono::steady_clock::now() - built_at_;
    const bool fresh =
        (body_nudges_ == nudges_ || age < every_) && age <= kMaxCacheAge && now_ms() < next_pause_end_;
    if (!fresh && !building_) return std::nullopt;
    version = version_;
  }
  if (auto hit = remembered(version_text(since) + "|" + version_text(version))) return hit;
  return std::nullopt;
}

kinlet::Result<std::shared_ptr<const PresenceBody>> PresenceBoard::since(const PresenceVersion& since) {
  auto latest = current();
  if (!latest) return latest;
  auto version_now = [this] {
    std::lock_guard lock(mutex_);
    return version_;
  };
  // A version ahead of this board names a change another instance has seen: read it first, whatever
  // the cadence (or the reader, moved from that instance, would get the whole list).
  if (const auto v = version_now(); since.lineage == v.lineage && since.seq > v.seq) {
    invalidate();
    latest = current(true);
    if (!latest) return latest;
  }
  if (auto hit = cached_since(since)) return *hit;
  std::lock_guard build(build_mutex_);  // the rows below are those of version_ and body_
  std::shared_ptr<const PresenceBody> full_list;
  PresenceVersion version;
  {
    std::lock_guard lock(mutex_);
    full_list = body_;
    version = version_;
  }
  const std::string key = version_text(since) + "|" + version_text(version);
  if (auto hit = remembered(key)) return hit;
  const bool known = since.lineage == version.lineage && since.seq >= horizon_ && since.seq <= version.seq &&
                     since.at >= now_ms() - kChangesKeptFor;
  if (known) return remember(key, std::make_shared<const PresenceBody>(render_changes(since, version)));
  // Every version this board cannot answer from shares one marked copy of the full list.
  const std::string full_key = "full|" + version_text(version);
  auto marked = remembered(full_key);
  if (!marked) {
    std::string text = full_list->json();
    text.insert(text.size() - 1, ",\"full\":true");
    marked = remember(full_key, std::make_shared<const PresenceBody>(std::move(text)));
  }
  return remember(key, marked);
}

std::shared_ptr<const PresenceBody> PresenceBoard::remembered(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = answer_of_.find(key);
  if (it == answer_of_.end()) return nullptr;
  answers_.splice(answers_.begin(), answers_, it->second);
  return it->second->second;
}

std::shared_ptr<const PresenceBody> PresenceBoard::remember(const std::string& key,
                                                            std::shared_ptr<const PresenceBody> body) {
  std::lock_guard lock(mutex_);
  if (auto it = answer_of_.find(key); it != answer_of_.end()) return it->second->second;
  answers_.emplace_front(key, body);
  answer_of_[key] = answers_.begin();
  if (answers_.size() > kAnswersKept) {
    answer_of_.erase(answers_.back().first);
    answers_.pop_back();
  }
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
  auto clock = store_.clock();
  if (!clock) {
    full_read_needed_ = true;
    return kinlet::error(clock.error());
  }
  // Everything is read at start, after a failed read, when the database is another one, and when
  // the horizon moved (an account was deleted: no row tells what left).
  const bool full =
      full_read_needed_ || clock->lineage != lineage_ || clock->seq < seq_ || clock->horizon != horizon_;
  if (full || clock->seq != seq_) {
    if (auto s = read_changes(*clock, full, now); !s) {
      full_read_needed_ = true;
      return s;
    }
  }
  full_read_needed_ = false;
  lineage_ = clock->lineage;
  seq_ = clock->seq;
  horizon_ = clock->horizon;
  users_.forget(now - kListedFor - kLeftKeptFor, now - kLeftKeptFor);
  sessions_.forget(now - kSessionFor - kLeftKeptFor, now - kLeftKeptFor);
  // Pauses that ended before any version still answered with changes are of no more use.
  while (!pause_ends_.empty() && pause_ends_.begin()->first < now - kLeftKeptFor) {
    const std::string handle = pause_ends_.begin()->second;
    note_pause(handle, 0);
  }
  const auto next = pause_ends_.lower_bound({now + 1, std::string()});
  next_pause_end_ = next == pause_ends_.end() ? std::numeric_limits<std::int64_t>::max() : next->first;
  return {};
}

void PresenceBoard::note_pause(const std::string& handle, std::int64_t until) {
  if (auto it = pause_of_.find(handle); it != pause_of_.end()) {
    pause_ends_.erase({it->second, handle});
    pause_of_.erase(it);
  }
  if (until <= 0) return;
  pause_ends_.emplace(until, handle);
  pause_of_.emplace(handle, until);
}

std::vector<std::string> PresenceBoard::pauses_ended(std::int64_t after, std::int64_t upto) {
  std::vector<std::string> out;
  for (auto it = pause_ends_.lower_bound({after + 1, std::string()}); it != pause_ends_.end(); ++it) {
    if (it->first > upto) break;
    out.push_back(it->second);
  }
  return out;
}

kinlet::Status PresenceBoard::read_changes(const PresenceClock& clock, bool full, std::int64_t now) {
  // Changes numbered up to the clock read above are all committed; later ones wait for the next read.
  const std::int64_t after = full ? -1 : seq_;
  auto users = store_.changed_users({after, clock.seq, full ? now - kListedFor - kLeftKeptFor : 0});
  if (!users) return kinlet::error(users.error());
  auto sessions = store_.changed_sessions({after, clock.seq, full ? now - kSessionFor - kLeftKeptFor : 0});
  if (!sessions) return kinlet::error(sessions.error());
  auto users_left = store_.users_left({after, clock.seq, now - kLeftKeptFor});
  if (!users_left) return kinlet::error(users_left.error());
  auto sessions_left = store_.sessions_left({after, clock.seq, now - kLeftKeptFor});
  if (!sessions_left) return kinlet::error(sessions_left.error());
  if (full) {
    users_.clear();
    sessions_.clear();
    pause_ends_.clear();
    pause_of_.clear();
  }
  // An invisible user's entry and sessions leave the list as if they had gone offline; written
  // again once they are visible, they come back.
  for (auto& row : *users) {
    const std::string handle = row.handle;
    const auto seq = row.seq, updated_at = row.updated_at;
    note_pause(handle, row.invisible ? 0 : row.paused_until);
    if (row.invisible) {
      users_.leave(handle, seq, now);
    } else {
      users_.put(handle, User{std::move(row), false, false, {}, {}}, seq, updated_at);
    }
  }
  for (const auto& left : *users_left) users_.leave(left.id, left.seq, left.left_at);
  for (const auto& s : *sessions) {
    // Someone may run agent sessions without an entry of their own: their pause is noted from these.
    if (!s.invisible && s.paused_until > 0) note_pause(s.parent, s.paused_until);
    if (s.invisible) {
      sessions_.leave({s.parent, s.id}, s.seq, now);
    } else {
      sessions_.put({s.parent, s.id}, Session{s.id, s.updated_at, session_text(s), s.paused_until}, s.seq,
                    s.updated_at);
    }
  }
  for (const auto& left : *sessions_left) sessions_.leave({left.parent, left.id}, left.seq, left.left_at);
  return {};
}

std::string PresenceBoard::render(std::int64_t now) {
  std::string active = "[", away = "[", sessions = "[";
  users_.each_newest_first([&](const std::string&, auto& item) {
    const std::int64_t age = now - item.updated_at;
    if (age > kListedFor) return false;
    // Only an entry whose state or "ago" text moved on is serialised again.
    User& user = item.row;
    const bool is_active = age < kActiveFor;
    const bool paused = user.row.paused_until > now;
    std::string ago = ago_text(age);
    if (user.text.empty() || user.active != is_active || user.paused != paused || user.ago != ago) {
      user.active = is_active;
      user.paused = paused;
      user.ago = std::move(ago);
      user.text = presence_entry(user.row, now, is_active).dump();
    }
    append_item(is_active ? active : away, user.text);
    return true;
  });
  sessions_.each_newest_first([&](const SessionKey&, auto& item) {
    if (now - item.updated_at > kSessionFor) return false;
    if (item.row.paused_until <= now) append_item(sessions, item.row.text);
    return true;
  });
  // Keys in the order the serialiser would write them; the caller adds the version and the brace.
  return "{\"active\":" + active + "],\"away\":" + away + "],\"sessions\":" + sessions + "]";
}

std::string PresenceBoard::render_changes(const PresenceVersion& since, const PresenceVersion& version) {
  const std::int64_t from = since.at, to = version.at;
  // Users written or removed since, those that went away, and those no longer listed at all.
  std::set<std::string> changed, left;
  for (auto& h : users_.changed_after(since.seq)) changed.insert(std::move(h));
  for (auto& h : users_.updated_between(from - kActiveFor, to - kActiveFor)) changed.insert(std::move(h));
  // Entries, and their sessions, shown in full again since their pause ended.
  const std::vector<std::string> unpaused = pauses_ended(from, to);
  for (const auto& h : unpaused) {
    if (users_.find(h)) changed.insert(h);
  }
  for (auto& h : users_.left_after(since.seq)) left.insert(std::move(h));
  // Listed while age <= kListedFor: those updated in [from - kListedFor, to - kListedFor).
  for (auto& h : users_.updated_between(from - kListedFor - 1, to - kListedFor - 1))
    left.insert(std::move(h));
  std::vector<std::pair<std::int64_t, std::string>> listed;
  for (const auto& h : changed) {
    const auto* item = users_.find(h);
    if (item && to - item->updated_at <= kListedFor) {
      listed.emplace_back(item->updated_at, h);
    } else {
      left.insert(h);
    }
  }
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::string active = "[", away = "[", gone = "[";
  for (const auto& [updated_at, h] : listed) {
    left.erase(h);
    const bool is_active = to - updated_at < kActiveFor;
    append_item(is_active ? active : away, presence_entry(users_.find(h)->row.row, to, is_active).dump());
  }
  for (const auto& h : left) append_item(gone, quoted(h));

  std::set<SessionKey> sessions_changed, sessions_left;
  for (auto& k : sessions_.changed_after(since.seq)) sessions_changed.insert(std::move(k));
  for (auto& k : sessions_.left_after(since.seq)) sessions_left.insert(std::move(k));
  for (const auto& h : unpaused) {
    sessions_.each_from({h, std::string()}, [&](const SessionKey& k, auto&) {
      if (k.first != h) return false;
      sessions_changed.insert(k);
      return true;
    });
  }
  for (auto& k : sessions_.updated_between(from - kSessionFor - 1, to - kSessionFor - 1))
    sessions_left.insert(std::move(k));
  std::string sessions = "[", sessions_gone = "[";
  std::set<std::string> gone_ids;
  for (const auto& k : sessions_changed) {
    const auto* item = sessions_.find(k);
    if (item && to - item->updated_at <= kSessionFor && item->row.paused_until <= to) {
      sessions_left.erase(k);
      append_item(sessions, item->row.text);
    } else {
      sessions_left.insert(k);
    }
  }
  for (const auto& k : sessions_left) gone_ids.insert(k.second);
  for (const auto& id : gone_ids) append_item(sessions_gone, quoted(id));

  const bool nothing = listed.empty() && left.empty() && sessions.size() == 1 && gone_ids.empty();
  // Nothing changed: the answer names the version the client holds, so it can keep it.
  const std::string answered = version_text(nothing && since.seq == version.seq ? since : version);
  return "{\"full\":false,\"version\":" + quoted(answered) + ",\"since\":" + quoted(version_text(since)) +
         ",\"active\":" + active + "],\"away\":" + away + "],\"left\":" + gone +
         "],\"sessions\":" + sessions + "],\"sessionsLeft\":" + sessions_gone + "]}";
}

}  // namespace quarn
