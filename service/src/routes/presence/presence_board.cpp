#include "service/src/routes/presence/presence_board.h"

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
constexpr auto kFullReadEvery = std::chrono::seconds(30);
constexpr auto kGzipEvery = std::chrono::seconds(1);
constexpr std::size_t kMostUsersPerRead = 500;
constexpr std::string_view kUserChangePrefix = "user:";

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
      json record = stored_json_or(s.record, json::object());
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
      entry.text = presence_entry(entry.row, now, is_active).dump();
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

}  // namespace quarn
