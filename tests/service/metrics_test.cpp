// Request counters, in process: answers counted from many threads at once are all in the text read
// back, by route and status, and two instances counting on the same threads keep their own counts.
#include "service/src/http/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quarn {
namespace {

// The value of the exposition line that starts with `series`, or -1 when there is none.
double value_of(const std::string& text, const std::string& series) {
  const auto at = text.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::stod(text.substr(at + series.size() + 2));
}

std::string requests(const std::string& route, int status) {
  return "quarn_http_requests_total{route=\"" + route + "\",status=\"" + std::to_string(status) + "\"}";
}

std::string seconds(const std::string& route, int status) {
  return "quarn_http_request_seconds_total{route=\"" + route + "\",status=\"" + std::to_string(status) +
         "\"}";
}

struct Answer {
  std::string route;
  int status;
};

const std::vector<Answer> kAnswers = {
    {"/api/v2/presence", 200}, {"/api/v2/presence", 304}, {"/healthz", 200}, {"other", 404}};

TEST(Metrics, AnswersCountedFromManyThreadsAreReadBackExactly) {
  Metrics metrics;
  constexpr int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Each thread meets the series in its own order, so first sightings race too.
        const auto& a = kAnswers[static_cast<std::size_t>(i + t) % kAnswers.size()];
        metrics.count_request(a.route, a.status, 0.25);
      }
    });
  }
  // Read while counting goes on: the text stays well formed.
  EXPECT_NE(metrics.render(0).find("quarn_open_streams 0"), std::string::npos);
  for (auto& t : threads) t.join();

  const std::string text = metrics.render(0);
  const double each = double(kThreads) * kRounds / double(kAnswers.size());
  for (const auto& a : kAnswers) {
    EXPECT_EQ(value_of(text, requests(a.route, a.status)), each) << a.route << " " << a.status;
    EXPECT_EQ(value_of(text, seconds(a.route, a.status)), each * 0.25) << a.route << " " << a.status;
  }
}

TEST(Metrics, InstancesCountingOnOneThreadKeepTheirOwnCounts) {
  Metrics first;
  {
    Metrics gone;
    gone.count_request("/healthz", 200, 1);
  }
  Metrics second;
  for (int i = 0; i < 3; ++i) {
    first.count_request("/healthz", 200, 1);
    second.count_request("/healthz", 200, 1);
    second.count_request("/healthz", 200, 1);
  }
  EXPECT_EQ(value_of(first.render(0), requests("/healthz", 200)), 3);
  EXPECT_EQ(value_of(second.render(0), requests("/healthz", 200)), 6);
  EXPECT_EQ(value_of(second.render(0), seconds("/healthz", 200)), 6);
}

}  // namespace
}  // namespace quarn
