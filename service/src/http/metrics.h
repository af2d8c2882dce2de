// Prometheus counters of one instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace quarn {

class Metrics {
 public:
  void count_request(const std::string& route, int status, double seconds);
  void stream_opened() { ++open_streams_; }
  void stream_closed() { --open_streams_; }
  std::int64_t open_streams() const { return open_streams_.load(); }
  void event_delivered() { ++events_delivered_; }
  // The exposition text; `events_published` comes from the bus.
  std::string render(std::uint64_t events_published) const;

 private:
  struct Series {
    std::uint64_t count = 0;
    double seconds = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, Series> requests_;
  std::atomic<std::int64_t> open_streams_{0};
  std::atomic<std::uint64_t> events_delivered_{0};
};

}  // namespace quarn
