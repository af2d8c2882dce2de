#include "service/src/http/metrics.h"

#include <sstream>

namespace quarn {

void Metrics::count_request(const std::string& route, int status, double seconds) {
  std::lock_guard lock(mutex_);
  auto& s = requests_[{route, status}];
  ++s.count;
  s.seconds += seconds;
}

std::string Metrics::render(std::uint64_t events_published) const {
  std::ostringstream out;
  out << "# HELP quarn_http_requests_total Requests answered, by route and status.\n"
         "# TYPE quarn_http_requests_total counter\n";
  std::lock_guard lock(mutex_);
  for (const auto& [key, s] : requests_) {
    out << "quarn_http_requests_total{route=\"" << key.first << "\",status=\"" << key.second << "\"} "
        << s.count << "\n";
  }
  out << "# HELP quarn_http_request_seconds_total Time spent answering, by route and status.\n"
         "# TYPE quarn_http_request_seconds_total counter\n";
  for (const auto& [key, s] : requests_) {
    out << "quarn_http_request_seconds_total{route=\"" << key.first << "\",status=\"" << key.second << "\"} "
        << s.seconds << "\n";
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
