// Token buckets per key (a token's hash or a client address), kept in memory per instance.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quarn {

class RateLimiter {
 public:
  RateLimiter(double per_second, double burst) : rate_(per_second), burst_(burst) {}
  // False when `key` has used up its allowance.
  bool allow(const std::string& key);

 private:
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point at;
  };
  double rate_, burst_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::chrono::steady_clock::time_point last_sweep_ = std::chrono::steady_clock::now();
};

}  // namespace quarn
