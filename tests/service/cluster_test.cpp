// Two instances sharing one PostgreSQL and one Redis. Runs only in the engines stage, which starts
// both servers and says how to restart them (QUARN_TEST_RESTART_REDIS, QUARN_TEST_RESTART_POSTGRES).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/service/service_harness.h"

namespace quarn::test {
namespace {

using nlohmann::json;

bool engines_available() {
  const char* db = std::getenv("QUARN_TEST_DATABASE_URL");
  const char* redis = std::getenv("QUARN_TEST_REDIS_URL");
  return db && *db && redis && *redis;
}

std::vector<std::string> instance_args() {
  return {"--dev-login", "--rate-limit", "0", "--state-secret", "shared-test-secret", "--quiet"};
}

TEST(Cluster, EventsAndPresenceCrossInstances) {
  if (!engines_available()) GTEST_SKIP() << "needs QUARN_TEST_DATABASE_URL and QUARN_TEST_REDIS_URL";
  ServiceProcess a(instance_args());
  ServiceProcess b(instance_args());
  const auto alice = unique_handle("alice");
  const auto bob = unique_handle("bob");
  const auto ta = a.sign_in(alice);
  const auto tb = b.sign_in(bob);

  SseClient bob_stream(b.port(), "/api/v2/messages/stream?token=" + tb);
  SseClient alice_stream(a.port(), "/api/v2/messages/stream?token=" + ta);
  ASSERT_EQ(a.post("/api/typing", json{{"to", bob}}.dump(), ta).status, 200);
  const auto typing = bob_stream.next_event();
  ASSERT_TRUE(typing);
  EXPECT_EQ(typing->event, "typing");

  ASSERT_EQ(a.post("/api/messages", json{{"to", bob}, {"body", "across"}}.dump(), ta).status, 201);
  const auto message = bob_stream.next_event();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->event, "message");
  EXPECT_EQ(json::parse(message->data)["from"], alice);

  ASSERT_EQ(b.post("/api/messages/read", json{{"threadWith", alice}}.dump(), tb).status, 200);
  const auto read = alice_stream.next_event();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->event, "read");

  // Presence written through A is read through B as soon as the change notice crosses the bus
  // (B's cached list is invalidated by it).
  ASSERT_EQ(b.get("/api/v2/presence", tb).status, 200);  // warm B's cache
  ASSERT_EQ(a.post("/api/presence", json{{"workingOn", "cluster work"}}.dump(), ta).status, 200);
  EXPECT_TRUE(eventually([&] {
    const auto list = json::parse(b.get("/api/v2/presence", tb).body);
    for (const auto& e : list["active"]) {
      if (e["handle"] == alice && e["workingOn"] == "cluster work") return true;
    }
    return false;
  }));
}

// A stream that reconnects with Last-Event-ID whenever it drops; collects message ids.
class Follower {
 public:
  Follower(std::uint16_t port, std::string token) : port_(port), token_(std::move(token)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Follower() {
    stop_ = true;
    thread_.join();
  }
  std::set<std::string> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }
  int reconnects() const { return reconnects_; }

 private:
  void run() {
    std::string last;
    while (!stop_) {
      try {
        HeaderList headers;
        if (!last.empty()) headers.emplace_back("Last-Event-ID", last);
        SseClient stream(port_, "/api/v2/messages/stream?token=" + token_, headers);
        if (stream.status() != 200) throw std::runtime_error("refused");
        while (!stop_) {
          auto e = stream.next(std::chrono::milliseconds(500), true);
          if (!e) {
            // Either quiet or closed: a heartbeat (1 s) tells them apart.
            auto again = stream.next(std::chrono::seconds(3), true);
            if (!again) break;
            e = again;
          }
          if (e->comment) continue;
          last = e->id;
          if (e->event == "message") {
            std::lock_guard lock(mutex_);
            ids_.insert(json::parse(e->data)["id"].get<std::string>());
          }
        }
      } catch (const std::exception&) {
      }
      if (!stop_) {
        ++reconnects_;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // reconnect back-off, as a client would
      }
    }
  }
  std::uint16_t port_;
  std::string token_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reconnects_{0};
  std::mutex mutex_;
  std::set<std::string> ids_;
  std::thread thread_;
};

TEST(Cluster, RestartsOfRedisAndPostgresLoseNoAcknowledgedMessage) {
  if (!engines_available()) GTEST_SKIP() << "needs QUARN_TEST_DATABASE_URL and QUARN_TEST_REDIS_URL";
  const char* restart_redis = std::getenv("QUARN_TEST_RESTART_REDIS");
  const char* restart_postgres = std::getenv("QUARN_TEST_RESTART_POSTGRES");
  if (!restart_redis || !restart_postgres) GTEST_SKIP() << "needs the restart commands";
  auto args = instance_args();
  args.insert(args.end(), {"--heartbeat-seconds", "1"});
  ServiceProcess a(args);
  ServiceProcess b(args);
  const auto alice = unique_handle("sender");
  const auto bob = unique_handle("receiver");
  const auto ta = a.sign_in(alice);
  const auto tb = b.sign_in(bob);
  Follower follower(b.port(), tb);
  ASSERT_TRUE(
      eventually([&] { return b.get("/metrics").body.find("quarn_open_streams 1") != std::string::npos; }));

  std::atomic<bool> sending{true};
  std::mutex acked_mutex;
  std::vector<std::string> acked;
  int refused = 0;
  std::thread sender([&] {
    for (int i = 0; sending; ++i) {
      try {
        const auto r =
            a.post("/api/messages", json{{"to", bob}, {"body", "n" + std::to_string(i)}}.dump(), ta);
        if (r.status == 201) {
          std::lock_guard lock(acked_mutex);
          acked.push_back(json::parse(r.body)["message"]["id"]);
        } else {
          ++refused;
        }
      } catch (const std::exception&) {
        ++refused;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));  // a steady trickle of messages
    }
  });
  auto acked_count = [&] {
    std::lock_guard lock(acked_mutex);
    return acked.size();
  };
  ASSERT_TRUE(eventually([&] { return acked_count() >= 10; }));
  ASSERT_EQ(std::system(restart_redis), 0);
  const auto after_redis = acked_count();
  ASSERT_TRUE(eventually([&] { return acked_count() >= after_redis + 10; }, std::chrono::seconds(30)));
  ASSERT_EQ(std::system(restart_postgres), 0);
  const auto after_postgres = acked_count();
  ASSERT_TRUE(eventually([&] { return acked_count() >= after_postgres + 10; }, std::chrono::seconds(30)));
  sending = false;
  sender.join();

  // Every acknowledged message is in the thread, read through the other instance...
  Reply listed;
  ASSERT_TRUE(eventually([&] { return (listed = b.get("/api/messages?with=" + alice, tb)).status == 200; }));
  const auto thread = json::parse(listed.body)["messages"];
  std::set<std::string> stored;
  for (const auto& m : thread) stored.insert(m["id"].get<std::string>());
  for (const auto& id : acked) EXPECT_TRUE(stored.count(id)) << "message " << id << " lost from the thread";
  // ...and reached the receiver's stream, live or by catching up.
  const std::set<std::string> wanted(acked.begin(), acked.end());
  const bool all = eventually(
      [&] {
        const auto got = follower.ids();
        return std::includes(got.begin(), got.end(), wanted.begin(), wanted.end());
      },
      std::chrono::seconds(30));
  const auto got = follower.ids();
  std::size_t missing = 0;
  for (const auto& id : wanted) missing += got.count(id) ? 0 : 1;
  EXPECT_TRUE(all) << missing << " of " << wanted.size() << " acknowledged messages never reached the stream";
  // Both instances are still up.
  EXPECT_EQ(a.get("/healthz").status, 200);
  EXPECT_EQ(b.get("/healthz").status, 200);
  EXPECT_EQ(a.stop(), 0);
  EXPECT_EQ(b.stop(), 0);
  std::printf("acknowledged %zu, refused while storage was down %d, stream reconnects %d\n", acked.size(),
              refused, follower.reconnects());
}

}  // namespace
}  // namespace quarn::test
