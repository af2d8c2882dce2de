// The presence list everyone reads: who is active, who is away and which agent sessions run, and
// what changed since an earlier answer. The board follows the database's presence clock: a refresh
// reads only the rows written (or removed) after the last change it saw. Answers are built once per
// version (the full list) or per (since, version) pair (a change list) and shared by every reader.
#pragma once

#include <atomic>
#include <chrono>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/src/bus/event_bus.h"
#include "service/src/routes/presence/block_view.h"
#include "service/src/routes/presence/change_log.h"
#include "service/src/routes/presence/presence_store.h"
#include "service/src/routes/presence/presence_version.h"

namespace quarn {

inline constexpr std::int64_t kActiveFor = 10 * 60'000;     // then away
inline constexpr std::int64_t kListedFor = 24 * 3'600'000;  // then gone
inline constexpr std::int64_t kSessionFor = 15 * 60'000;    // agent sessions without updates
// How old a version may be and still be answered with what changed since (older: the full list).
inline constexpr std::int64_t kChangesKeptFor = 30 * 60'000;
// Removals are kept this much longer than that, for writers whose clocks run behind.
inline constexpr std::int64_t kLeftKeptFor = kChangesKeptFor + 5 * 60'000;

// What a change touched, as announced on the presence channel (to every instance). The board reads
// what changed from the database either way; the notice only makes it read at once.
inline constexpr std::string_view kAnyPresenceChange = "changed";
inline constexpr std::string_view kSessionsChange = "sessions";
// A block was added or lifted: the list is the same, but who sees whom in it changed.
inline constexpr std::string_view kBlocksChange = "blocks";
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
  // `every`: the least time between two builds that take in changes (see the option --presence-every).
  PresenceBoard(Database& db, EventBus& bus, std::chrono::milliseconds every = std::chrono::milliseconds(0));

  // The full list when it is still good (or merely old while a rebuild runs); never blocks. Within
  // `every` of the last build a list is good although changes came since, unless `at_once`.
  std::optional<std::shared_ptr<const PresenceBody>> cached(bool at_once = false) const;
  // Builds (blocking) when needed and returns the full list.
  kinlet::Result<std::shared_ptr<const PresenceBody>> current(bool at_once = false);
  // The answer to `since`, when it was built already for the current version; never blocks.
  std::optional<std::shared_ptr<const PresenceBody>> cached_since(const PresenceVersion& since) const;
  // What changed since `since`, or the full list marked "full" when that cannot be told.
  kinlet::Result<std::shared_ptr<const PresenceBody>> since(const PresenceVersion& since);
  // `what` is one of the change names above.
  void invalidate(std::string_view what = kAnyPresenceChange);
  // The full list to send gzip-compressed, given the newest: gzip readers share one compression a
  // second. Under a stream of publishes the list changes faster than it can be compressed, and a
  // client polling every few seconds cannot tell a list a second old from the newest.
  std::shared_ptr<const PresenceBody> for_gzip(std::shared_ptr<const PresenceBody> latest);
  // Who is hidden from whom by blocks.
  BlockView& blocks() { return blocks_; }

 private:
  struct User {
    PresenceRow row;
    bool active = false;
    bool paused = false;
    std::string ago;
    std::string text;  // serialised for the active/away and paused states and "ago" above
  };
  using SessionKey = std::pair<std::string, std::string>;  // owner, id
  struct Session {
    std::string id;
    std::int64_t updated_at = 0;
    std::string text;
    std::int64_t paused_until = 0;  // its owner's pause: not listed before then
  };

  kinlet::Status refresh(std::int64_t now);
  kinlet::Status read_changes(const PresenceClock& clock, bool full, std::int64_t now);
  // Keeps the index of pauses in step with `handle`'s entry (0: not paused, or not listed).
  void note_pause(const std::string& handle, std::int64_t until);
  // Users whose pause ended in (after, upto], listed or not.
  std::vector<std::string> pauses_ended(std::int64_t after, std::int64_t upto);
  std::string render(std::int64_t now);
  std::string render_changes(const PresenceVersion& since, const PresenceVersion& version);
  // Recent answers by key; remember answers the one kept first under `key`.
  std::shared_ptr<const PresenceBody> remembered(const std::string& key) const;
  std::shared_ptr<const PresenceBody> remember(const std::string& key,
                                               std::shared_ptr<const PresenceBody> body);

  PresenceStore store_;
  BlockView blocks_;
  std::chrono::milliseconds every_;
  Subscription changes_;
  std::atomic<std::uint64_t> nudges_{1};  // counts notices; a built list knows the one it saw
  std::atomic<bool> building_{false};

  // Used under build_mutex_: one rebuild at a time; the others wait for its result.
  std::mutex build_mutex_;
  bool full_read_needed_ = true;  // at start and after a failed read
  std::string lineage_;
  std::int64_t seq_ = -1;
  std::int64_t horizon_ = 0;  // versions before it get the whole list
  ChangeLog<std::string, User> users_;
  ChangeLog<SessionKey, Session> sessions_;
  // When each paused entry's pause ends, both ways: an entry whose pause ended between two versions
  // changed between them without a write.
  std::set<std::pair<std::int64_t, std::string>> pause_ends_;
  std::unordered_map<std::string, std::int64_t> pause_of_;
  std::string rendered_;  // the last full list without its version

  // The next pause to end after the last build: the list built before it is stale from then on.
  std::atomic<std::int64_t> next_pause_end_{std::numeric_limits<std::int64_t>::max()};

  mutable std::mutex mutex_;
  std::shared_ptr<const PresenceBody> body_;
  PresenceVersion version_;
  std::chrono::steady_clock::time_point built_at_;
  std::uint64_t body_nudges_ = 0;
  std::shared_ptr<const PresenceBody> gzipped_;
  std::chrono::steady_clock::time_point gzipped_at_;
  // Recent answers by "<since>|<version>", most recently used first.
  mutable std::list<std::pair<std::string, std::shared_ptr<const PresenceBody>>> answers_;
  mutable std::unordered_map<std::string, decltype(answers_)::iterator> answer_of_;
};

}  // namespace quarn
