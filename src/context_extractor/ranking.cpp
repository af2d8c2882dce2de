/*
 * Tally keeps names in first-counted order with saturating totals, and top() ranks a stable-sorted
 * copy.
 */
#include "context_extractor/ranking.h"

#include <algorithm>
#include <limits>

namespace kinlet::context {

void Tally::add(std::string_view name, uint64_t count) {
  for (auto& [existing, total] : entries_) {
    if (existing == name) {
      // Saturates instead of wrapping: with the total at max minus 5, adding 10 leaves the
      // maximum.
      total = std::numeric_limits<uint64_t>::max() - total < count ? std::numeric_limits<uint64_t>::max()
                                                                   : total + count;
      return;
    }
  }
  entries_.emplace_back(std::string(name), count);
}

std::vector<std::string> Tally::top(size_t n) const {
  // Sorting a copy keeps top() const and leaves the stored order unchanged for later calls.
  auto ranked = entries_;
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> names;
  for (size_t i = 0; i < ranked.size() && i < n; ++i) names.push_back(std::move(ranked[i].first));
  return names;
}

uint64_t Tally::count_of(std::string_view name) const {
  for (const auto& [existing, total] : entries_) {
    if (existing == name) return total;
  }
  return 0;
}

}  // namespace kinlet::context
