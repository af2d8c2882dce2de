/*
 * Stores blocks in one table through the shared Database, one query per check or change, and turns
 * any failed query into the returned error. add checks for an existing row, then the blocker's
 * count, and only then inserts. between checks both directions in a single query.
 */
#include "service/src/routes/blocks/block_store.h"

namespace quarn {

kinlet::Result<std::vector<std::string>> BlockStore::of(const std::string& blocker) {
  // ORDER BY gives the sorted list the header promises. A NULL column reads as an empty string.
  auto r = db_.run("SELECT blocked FROM blocks WHERE blocker = ? ORDER BY blocked", {blocker});
  if (!r) return kinlet::error(r.error());
  std::vector<std::string> out;
  out.reserve(r->size());
  for (const auto& row : *r) out.push_back(row[0].value_or(""));
  return out;
}

kinlet::Result<BlockAdded> BlockStore::add(const std::string& blocker, const std::string& blocked,
                                           std::int64_t now) {
  auto known = db_.run("SELECT 1 FROM blocks WHERE blocker = ? AND blocked = ?", {blocker, blocked});
  if (!known) return kinlet::error(known.error());
  // A duplicate answers `already` before the count is taken, so re-blocking someone while at the
  // cap is not reported as `full`.
  if (!known->empty()) return BlockAdded::already;
  auto count = db_.run("SELECT COUNT(*) FROM blocks WHERE blocker = ?", {blocker});
  if (!count) return kinlet::error(count.error());
  // With 1000 rows the count is 1000 >= kMaxBlocks, so the answer is `full`. With 999 rows the
  // insert goes ahead and brings the count to 1000.
  if (int_of(count->front()[0]) >= kMaxBlocks) return BlockAdded::full;
  // Two requests racing to add the same block both succeed; the row is stored once.
  if (auto s = db_.exec(
          "INSERT INTO blocks (blocker, blocked, created_at) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
          {blocker, blocked, now});
      !s) {
    return kinlet::error(s.error());
  }
  return BlockAdded::added;
}

kinlet::Result<bool> BlockStore::remove(const std::string& blocker, const std::string& blocked) {
  // RETURNING lets one statement both delete the row and report whether one existed: no rows back
  // means false.
  auto r =
      db_.run("DELETE FROM blocks WHERE blocker = ? AND blocked = ? RETURNING blocked", {blocker, blocked});
  if (!r) return kinlet::error(r.error());
  return !r->empty();
}

kinlet::Result<bool> BlockStore::between(const std::string& a, const std::string& b) {
  auto r = db_.run(
      "SELECT 1 FROM blocks WHERE (blocker = ? AND blocked = ?) OR (blocker = ? AND blocked = ?) LIMIT 1",
      {a, b, b, a});
  if (!r) return kinlet::error(r.error());
  return !r->empty();
}

kinlet::Result<std::vector<std::pair<std::string, std::string>>> BlockStore::all() {
  // Unfiltered: it reads every block of every user.
  auto r = db_.run("SELECT blocker, blocked FROM blocks", {});
  if (!r) return kinlet::error(r.error());
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(r->size());
  for (const auto& row : *r) out.emplace_back(row[0].value_or(""), row[1].value_or(""));
  return out;
}

}  // namespace quarn
