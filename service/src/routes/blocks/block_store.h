// Blocks as stored: one row per (blocker, blocked). A block is its blocker's alone to read or lift;
// its effect looks both ways, so the checks ask whether either of two users blocked the other.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "service/src/store/database.h"

namespace quarn {

// The most people one user can block.
inline constexpr std::int64_t kMaxBlocks = 1000;

enum class BlockAdded { added, already, full };

class BlockStore {
 public:
  explicit BlockStore(Database& db) : db_(db) {}

  // Whom `blocker` blocks, sorted.
  kinlet::Result<std::vector<std::string>> of(const std::string& blocker);
  // `full` when `blocker` already blocks kMaxBlocks others.
  kinlet::Result<BlockAdded> add(const std::string& blocker, const std::string& blocked, std::int64_t now);
  // False when there was no such block.
  kinlet::Result<bool> remove(const std::string& blocker, const std::string& blocked);
  // Whether either of the two blocks the other.
  kinlet::Result<bool> between(const std::string& a, const std::string& b);
  // Every block as (blocker, blocked): what the presence list filters by.
  kinlet::Result<std::vector<std::pair<std::string, std::string>>> all();

 private:
  Database& db_;
};

}  // namespace quarn
