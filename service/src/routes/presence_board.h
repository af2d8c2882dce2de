// The presence list everyone reads: who is active, who is away and which agent sessions run. The
// serialised answer is cached and rebuilt only after a change (here or on another instance) or
// when its "ago" texts may have moved on.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "service/src/bus/event_bus.h"
#include "service/src/routes/presence_store.h"

namespace quarn {

inline constexpr std::int64_t kActiveFor = 10 * 60'000;     // then away
inline constexpr std::int64_t kListedFor = 24 * 3'600'000;  // then gone
inline constexpr std::int64_t kSessionFor = 15 * 60'000;    // agent sessions without updates

std::string ago_text(std::int64_t age_ms);

class PresenceBoard {
 public:
  PresenceBoard(Database& db, EventBus& bus);

  // The cached answer when it is still good (or merely old while a rebuild runs); never blocks.
  std::optional<std::shared_ptr<const std::string>> cached() const;
  // Builds (blocking) when needed and returns the answer.
  kinlet::Result<std::shared_ptr<const std::string>> current();
  void invalidate() { ++version_; }

  struct Suggestion {
    std::string handle;
    bool online = false;
    std::vector<std::string> reasons;
  };
  kinlet::Result<std::vector<Suggestion>> suggestions(const std::string& me, int limit);

 private:
  PresenceStore store_;
  Subscription changes_;
  std::atomic<std::uint64_t> version_{1};  // counts changes; a cached answer knows the one it saw
  std::atomic<bool> building_{false};
  std::mutex build_mutex_;  // one rebuild at a time; the others wait for its result
  mutable std::mutex mutex_;
  std::shared_ptr<const std::string> body_;
  std::chrono::steady_clock::time_point built_at_;
  std::uint64_t body_version_ = 0;
  // The serialised entry of each listed user and what it was made from (used under build_mutex_).
  struct Entry {
    std::int64_t updated_at = 0;
    bool active = false, live = false;
    std::optional<std::string> room;
    std::string ago;
    std::optional<std::string> display_name;
    std::string text;
  };
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace quarn
