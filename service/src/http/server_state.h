// What the sessions of one server share: the configuration, the API, the worker pool for blocking
// work, the requests under way (for the drain at shutdown), the open event streams, and the
// connections that have not shown an accepted token yet, by address.
#pragma once

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "service/src/http/api.h"
#include "service/src/http/stream_registry.h"

namespace quarn {

using Clock = std::chrono::steady_clock;

struct ServerState {
  ServerState(const Config& c, Api& a) : config(c), api(a), workers(static_cast<std::size_t>(c.workers)) {}

  // False when `address` already holds its allowance of connections without an accepted token.
  bool count_anonymous(const std::string& address) {
    std::lock_guard lock(anonymous_mutex_);
    int& n = anonymous_[address];
    if (n >= config.anonymous_per_address) {
      if (n == 0) anonymous_.erase(address);
      return false;
    }
    ++n;
    return true;
  }
  void uncount_anonymous(const std::string& address) {
    std::lock_guard lock(anonymous_mutex_);
    auto it = anonymous_.find(address);
    if (it != anonymous_.end() && --it->second <= 0) anonymous_.erase(it);
  }

  // Counts the answer for metrics and writes its log line (never a token, query or body).
  void log(const HttpRequest& r, const std::string& route, int status, Clock::time_point started) {
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    api.metrics().count_request(route, status, seconds);
    if (!config.quiet) {
      std::fprintf(stderr, "[http] %s %s %d %.1fms\n", r.method.c_str(), route.c_str(), status,
                   seconds * 1000);
    }
  }

  const Config& config;
  Api& api;
  boost::asio::thread_pool workers;
  std::atomic<int> in_flight{0};
  std::atomic<bool> stopping{false};
  StreamRegistry streams;

 private:
  std::mutex anonymous_mutex_;
  std::unordered_map<std::string, int> anonymous_;
};

}  // namespace quarn
