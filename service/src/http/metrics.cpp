/*
 * Keeps one instance's request counters and renders them as Prometheus text. Each route and status
 * has one Series in a mutex-guarded map; count_request reaches it through series, which locks only
 * the first time a thread meets that pair and afterwards adds with relaxed atomics. render takes
 * the same lock to walk the map.
 */
#include "service/src/http/metrics.h"

#include <sstream>
#include <vector>

namespace quarn {

namespace {

// Starts at 1, so no instance's id equals the 0 a thread's memory starts with.
std::uint64_t next_metrics_id() {
  static std::atomic<std::uint64_t> next{1};
  return next++;
}

}  // namespace

Metrics::Metrics() : id_(next_metrics_id()) {}

Metrics::Series& Metrics::series(const std::string& route, int status) {
  struct Seen {
    std::string route;
    int status;
    Series* series;
  };
  // One instance per thread in practice; another one met on this thread starts the memory afresh.
  thread_local std::uint64_t owner = 0;
  thread_local std::vector<Seen> seen;
  // A thread keeps pointers for one instance at a time; meeting another drops them, since they
  // point into the other instance's map.
  if (owner != id_) {
    seen.clear();
    owner = id_;
  }
  for (const auto& s : seen) {
    if (s.status == status && s.route == route) return *s.series;
  }
  Series* found = nullptr;
  {
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing series untouched, so two threads meeting a new pair at once
    // share one.
    found = &requests_.try_emplace({route, status}).first->second;
  }
  seen.push_back({route, status, found});
  return *found;
}

void Metrics::count_request(const std::string& route, int status, double seconds) {
  Series& s = series(route, status);
  s.count.fetch_add(1, std::memory_order_relaxed);
  s.seconds.fetch_add(seconds, std::memory_order_relaxed);
}

std::string Metrics::render(std::uint64_t events_published) const {
  std::ostringstream out;
  out << "# HELP quarn_http_requests_total Requests answered, by route and status.\n"
         "# TYPE quarn_http_requests_total counter\n";
  // The lock keeps series from being added while the map is walked; the counters are read without
  // it, so a count and its seconds may come from slightly different moments.
  std::lock_guard lock(mutex_);
  for (const auto& [key, s] : requests_) {
    out << "quarn_http_requests_total{route=\"" << key.first << "\",status=\"" << key.second << "\"} "
        << s.count.load(std::memory_order_relaxed) << "\n";
  }
  out << "# HELP quarn_http_request_seconds_total Time spent answering, by route and status.\n"
         "# TYPE quarn_http_request_seconds_total counter\n";
  for (const auto& [key, s] : requests_) {
    out << "quarn_http_request_seconds_total{route=\"" << key.first << "\",status=\"" << key.second << "\"} "
        << s.seconds.load(std::memory_order_relaxed) << "\n";
  }
  out << "# HELP quarn_open_streams Event streams open now.\n# TYPE quarn_open_streams "
         "gauge\nquarn_open_streams "
      << open_streams_.load() << "\n";
  out << "# HELP quarn_events_published_total Events published on the bus by this instance.\n"
         "# TYPE quarn_events_published_total counter\nquarn_events_published_total "
      << events_published << "\n";
  out << "# HELP quarn_events_delivered_total Events written to streams of this instance.\n"
         "# TYPE quarn_events_delivered_total counter\nquarn_events_delivered_total "
      << events_delivered_.load() << "\n";
  return out.str();
}

}  // namespace quarn
