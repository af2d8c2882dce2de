// The presence list everyone reads: who is active, who is away and which agent sessions run. The
// serialised answer is cached; a change names what changed (one user, the sessions, or anything),
// so a rebuild re-reads only that and re-renders the entries whose "ago" text moved on.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "service/src/bus/event_bus.h"
#include "service/src/routes/presence/presence_store.h"

namespace quarn {

inline constexpr std::int64_t kActiveFor = 10 * 60'000;     // then away
inline constexpr std::int64_t kListedFor = 24 * 3'600'000;  // then gone
inline constexpr std::int64_t kSessionFor = 15 * 60'000;    // agent sessions without updates

// What a change touched, as announced on the presence channel (to every instance).
inline constexpr std::string_view kAnyPresenceChange = "changed";
inline constexpr std::string_view kSessionsChange = "sessions";
std::string user_presence_change(const std::string& handle);

// One built answer: the JSON, its validator, and its gzip form made on first demand.
class PresenceBody {
 public:
  explicit PresenceBody(std::string json);
  const std::string& json() const { return json_; }
  const std::string& etag() const { return etag_; }
  const std::string& gzip() const;

 private:
  std::string json_;
  std::string etag_;
  mutable std::once_flag gzip_once_;
  mutable std::string gzip_;
};

class PresenceBoard {
 public:
  PresenceBoard(Database& db, EventBus& bus);

  // The cached answer when it is still good (or merely old while a rebuild runs); never blocks.
  std::optional<std::shared_ptr<const PresenceBody>> cached() const;
  // Builds (blocking) when needed and returns the answer.
  kinlet::Result<std::shared_ptr<const PresenceBody>> current();
  // `what` is one of the change names above.
  void invalidate(std::string_view what = kAnyPresenceChange);
  // The answer to send gzip-compressed, given the newest: gzip readers share one compression a
  // second. Under a stream of publishes the list changes faster than it can be compressed, and a
  // client polling every few seconds cannot tell a list a second old from the newest.
  std::shared_ptr<const PresenceBody> for_gzip(std::shared_ptr<const PresenceBody> latest);

 private:
  struct Entry {
    PresenceRow row;
    bool active = false;
    std::string ago;
    std::string text;  // serialised for the active/away state and "ago" above
  };
  // Newest first, then by handle: the list's order.
  struct Order {
    bool operator()(const std::pair<std::int64_t, std::string>& a,
                    const std::pair<std::int64_t, std::string>& b) const {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    }
  };
  using Ordered = std::map<std::pair<std::int64_t, std::string>, Entry, Order>;

  // Reads what changed since the last build.
  kinlet::Status refresh(std::int64_t now);
  void put(PresenceRow row);
  void drop(const std::string& handle);
  std::string render(std::int64_t now);

  PresenceStore store_;
  Subscription changes_;
  std::atomic<std::uint64_t> version_{1};  // counts changes; a cached answer knows the one it saw
  std::atomic<bool> building_{false};

  // What changed since the last build.
  std::mutex pending_mutex_;
  bool pending_all_ = true;
  bool pending_sessions_ = true;
  std::set<std::string> pending_users_;

  // Used under build_mutex_: one rebuild at a time; the others wait for its result.
  std::mutex build_mutex_;
  Ordered entries_;
  std::unordered_map<std::string, std::int64_t> updated_of_;  // handle -> its key in entries_
  std::string sessions_json_ = "[]";
  std::chrono::steady_clock::time_point full_read_at_, sessions_read_at_;

  mutable std::mutex mutex_;
  std::shared_ptr<const PresenceBody> body_;
  std::chrono::steady_clock::time_point built_at_;
  std::uint64_t body_version_ = 0;
  std::shared_ptr<const PresenceBody> gzipped_;
  std::chrono::steady_clock::time_point gzipped_at_;
};

}  // namespace quarn
