/*
 * Holds an in-memory snapshot of who is hidden from whom and decides when it must be rebuilt from
 * the block store. fresh() returns the snapshot only while its generation matches and it is
 * younger than kFreshFor. involved() relies on that alone and never waits. hidden_from() rebuilds
 * under read_mutex_, so one request reads the blocks while concurrent ones wait and then reuse the
 * result. mutex_ only guards swapping the snapshot pointer.
 */
#include "service/src/routes/presence/block_view.h"

#include "service/src/routes/blocks/block_store.h"

namespace quarn {

std::shared_ptr<const BlockView::Snapshot> BlockView::fresh() const {
  std::lock_guard lock(mutex_);
  if (!snapshot_ || snapshot_->generation != generation_ ||
      std::chrono::steady_clock::now() - snapshot_->read_at > kFreshFor) {
    return nullptr;
  }
  return snapshot_;
}

std::optional<bool> BlockView::involved(const std::string& viewer) const {
  const auto snapshot = fresh();
  if (!snapshot) return std::nullopt;
  // The map has an entry only for handles in at least one block, so membership answers
  // involvement.
  return snapshot->hidden.contains(viewer);
}

kinlet::Result<std::shared_ptr<const HiddenSet>> BlockView::hidden_from(const std::string& viewer) {
  auto snapshot = fresh();
  if (!snapshot) {
    std::lock_guard reading(read_mutex_);
    snapshot = fresh();  // read meanwhile by another request
    if (!snapshot) {
      // Taken before the read: a change made during it leaves the view stale, to be read again.
      const std::uint64_t generation = generation_;
      auto blocks = BlockStore(db_).all();
      if (!blocks) return kinlet::error(blocks.error());
      std::unordered_map<std::string, HiddenSet> hidden;
      for (const auto& [blocker, blocked] : *blocks) {
        // Each block hides both sides from each other: (a, b) puts b in a's set and a in b's set.
        hidden[blocker].insert(blocked);
        hidden[blocked].insert(blocker);
      }
      auto next = std::make_shared<Snapshot>();
      for (auto& [viewer_of, set] : hidden)
        next->hidden.emplace(viewer_of, std::make_shared<const HiddenSet>(std::move(set)));
      next->generation = generation;
      next->read_at = std::chrono::steady_clock::now();
      std::lock_guard lock(mutex_);
      snapshot_ = next;
      snapshot = std::move(next);
    }
  }
  // Every viewer without blocks shares this one empty set.
  static const auto none = std::make_shared<const HiddenSet>();
  const auto it = snapshot->hidden.find(viewer);
  return it == snapshot->hidden.end() ? none : it->second;
}

}  // namespace quarn
