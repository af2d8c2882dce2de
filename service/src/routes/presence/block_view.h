// Who is hidden from whom in the presence list: every block, both ways, held in memory so that a read
// of the list can tell at once whether its viewer is involved in any block. The view is read again
// after a block changes (on this instance, or on another one through the presence channel) and at
// least every few seconds, should a notice be lost.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "service/src/store/database.h"

namespace quarn {

using HiddenSet = std::unordered_set<std::string>;

class BlockView {
 public:
  static constexpr std::chrono::seconds kFreshFor{5};

  explicit BlockView(Database& db) : db_(db) {}

  // Whether `viewer` blocks or is blocked by anyone; nothing when the view must be read again first.
  // Never blocks.
  std::optional<bool> involved(const std::string& viewer) const;
  // Those hidden from `viewer` (empty when none), reading the blocks again when needed.
  kinlet::Result<std::shared_ptr<const HiddenSet>> hidden_from(const std::string& viewer);
  // A block was added or lifted.
  void invalidate() { ++generation_; }

 private:
  struct Snapshot {
    std::unordered_map<std::string, std::shared_ptr<const HiddenSet>> hidden;
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point read_at;
  };
  std::shared_ptr<const Snapshot> fresh() const;

  Database& db_;
  std::atomic<std::uint64_t> generation_{1};
  std::mutex read_mutex_;  // one read of the blocks at a time
  mutable std::mutex mutex_;
  std::shared_ptr<const Snapshot> snapshot_;
};

}  // namespace quarn
