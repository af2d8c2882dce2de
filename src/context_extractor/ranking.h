// Counting names and taking the busiest few.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinlet::context {

class Tally {
 public:
  // A name enters the tally the first time it is counted.
  void add(std::string_view name, uint64_t count = 1);

  // The first `n` names by count, largest first. The sort is stable and compares counts only, so
  // names with equal counts keep the order in which they were first counted.
  std::vector<std::string> top(size_t n = 5) const;

  uint64_t count_of(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, uint64_t>> entries_;  // a handful of names: a scan is cheapest
};

}  // namespace kinlet::context
