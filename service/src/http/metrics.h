// Prometheus counters of one instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace quarn {

class Metrics {
 public:
  Metrics();
  // Counted on every answer: after a thread's first answer of a route and status, with atomics and
  // no lock.
  void count_request(const std::string& route, int status, double seconds);
  void stream_opened() { ++open_streams_; }
  void stream_closed() { --open_streams_; }
  std::int64_t open_streams() const { return open_streams_.load(); }
  void event_delivered() { ++events_delivered_; }
  // The exposition text; `events_published` comes from the bus.
  std::string render(std::uint64_t events_published) const;

 private:
  struct Series {
    std::atomic<std::uint64_t> count{0};
    std::atomic<double> seconds{0};
  };
  // The series of a route and status, made under the lock when first seen. Map nodes never move
  // and none is removed, so each thread remembers where its series are and counts there unlocked.
  Series& series(const std::string& route, int status);

  const std::uint64_t id_;  // tells this instance's series apart in a thread's memory
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, Series> requests_;
  std::atomic<std::int64_t> open_streams_{0};
  std::atomic<std::uint64_t> events_delivered_{0};
};

}  // namespace quarn
