// Two instances sharing one PostgreSQL and one Redis. Runs only in the engines stage, which starts
// both servers and says how to restart them (QUARN_TEST_RESTART_REDIS, QUARN_TEST_RESTART_POSTGRES).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/service/engines_env.h"
#include "tests/service/service_harness.h"

namespace quarn::test {
namespace {

using nlohmann::json;

std::vector<std::string> instance_args() {
  return {"--dev-login", "--rate-limit",    "0", "--state-secret", "shared-test-secret",
          "--quiet",     "--public-metrics"};
}

// A presence answer's entry for `handle` (in active or away), or null.
json entry_in(const json& presence, const std::string& handle) {
  for (const char* key : {"active", "away"}) {
    for (const auto& e : presence[key])
      if (e["handle"] == handle) return e;
  }
  return nullptr;
}

// Two instances on the shared engines: alice signed in on A, bob on B.
struct TwoInstances {
  ServiceProcess a{instance_args()};
  ServiceProcess b{instance_args()};
  std::string alice = unique_handle("alice"), bob = unique_handle("bob");
  std::string ta = a.sign_in(alice), tb = b.sign_in(bob);
};

TEST(Cluster, EventsAndPresenceCrossInstances) {
  if (!engines_available()) GTEST_SKIP() << "needs QUARN_TEST_DATABASE_URL and QUARN_TEST_REDIS_URL";
  TwoInstances both;
  auto& [a, b, alice, bob, ta, tb] = both;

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

// A block made through one instance holds on the other: bob, on B, no longer sees alice, who
// blocked him through A, nor can he write to her; once she lifts it he sees her again.
TEST(Cluster, BlocksHoldAcrossInstances) {
  if (!engines_available()) GTEST_SKIP() << "needs QUARN_TEST_DATABASE_URL and QUARN_TEST_REDIS_URL";
  TwoInstances both;
  auto& [a, b, alice, bob, ta, tb] = both;
  const auto sees = [](const ServiceProcess& s, const std::string& token, const std::string& handle) {
    const auto list = json::parse(s.get("/api/v2/presence", token).body);
    for (const char* key : {"active", "away"}) {
      for (const auto& e : list[key])
        if (e["handle"] == handle) return true;
    }
    return false;
  };
  ASSERT_EQ(a.post("/api/presence", json{{"workingOn", "blocks"}}.dump(), ta).status, 200);
  ASSERT_EQ(b.post("/api/presence", json{{"workingOn", "blocks"}}.dump(), tb).status, 200);
  ASSERT_TRUE(eventually([&] { return sees(b, tb, alice); }));

  ASSERT_EQ(a.post("/api/blocks", json{{"handle", bob}}.dump(), ta).status, 200);
  EXPECT_TRUE(eventually([&] { return !sees(b, tb, alice); }));
  EXPECT_FALSE(sees(a, ta, bob));
  const auto sent = b.post("/api/messages", json{{"to", alice}, {"body", "hello?"}}.dump(), tb);
  EXPECT_EQ(sent.status, 404);
  EXPECT_EQ(json::parse(sent.body)["error"], "@" + alice + " is not on /quarn");

  ASSERT_EQ(a.del("/api/blocks?handle=" + bob, ta).status, 200);
  EXPECT_TRUE(eventually([&] { return sees(b, tb, alice); }));
  EXPECT_EQ(b.post("/api/messages", json{{"to", alice}, {"body", "hello"}}.dump(), tb).status, 201);
}

// Visibility set through one instance holds in the other's lists, in what changed since a version
// held before as in the whole list: alice, invisible through A, leaves bob's list on B; paused, she is
// back on B as online only; visible again, in full.
TEST(Cluster, VisibilityHoldsAcrossInstances) {
  if (!engines_available()) GTEST_SKIP() << "needs QUARN_TEST_DATABASE_URL and QUARN_TEST_REDIS_URL";
  TwoInstances both;
  auto& [a, b, alice, bob, ta, tb] = both;
  const auto list = [&](const std::string& since) {
    return json::parse(b.get("/api/v2/presence" + (since.empty() ? "" : "?since=" + since), tb).body);
  };
  const auto set = [&](const json& privacy) {
    return http(a.port(), "PUT", "/api/account/privacy", {{"Authorization", "Bearer " + ta}}, privacy.dump())
        .status;
  };
  ASSERT_EQ(
      a.post("/api/presence", json{{"workingOn", "visibility"}, {"project", "quarn"}}.dump(), ta).status,
      200);
  ASSERT_TRUE(eventually([&] { return entry_in(list(""), alice)["project"] == "quarn"; }));

  struct Step {
    const char* what;
    json privacy;
    std::function<bool(const json& changes)> seen;
  };
  const std::vector<Step> steps = {
      {"invisible",
       {{"invisible", true}},
       [&](const json& c) {
         for (const auto& h : c["left"])
           if (h == alice) return entry_in(list(""), alice).is_null();
         return false;
       }},
      {"paused",
       {{"invisible", false}, {"pausedUntil", 4'000'000'000'000}},
       [&](const json& c) {
         return entry_in(c, alice)["paused"] == true && entry_in(c, alice)["project"].is_null();
       }},
      {"visible",
       {{"pausedUntil", nullptr}},
       [&](const json& c) {
         return entry_in(c, alice)["project"] == "quarn" && !entry_in(c, alice).contains("paused");
       }},
  };
  for (const auto& step : steps) {
    const std::string held = list("")["version"];
    ASSERT_EQ(set(step.privacy), 200) << step.what;
    json changes;
    EXPECT_TRUE(eventually([&] {
      changes = list(held);
      return changes["full"] == false && step.seen(changes);
    })) << step.what
        << ": " << changes.dump();
  }
}

// An account deleted through A is gone on B too: its token refused there (B had just accepted
// it), its stream on B closed, and bob on B no longer lists it.
TEST(Cluster, ADeletedAccountIsGoneOnEveryInstance) {
  if (!engines_available()) GTEST_SKIP() << "needs QUARN_TEST_DATABASE_URL and QUARN_TEST_REDIS_URL";
  TwoInstances both;
  auto& [a, b, alice, bob, ta, tb] = both;
  ASSERT_EQ(a.post("/api/presence", json{{"workingOn", "leaving"}}.dump(), ta).status, 200);
  const auto lists_alice = [&] {
    return entry_in(json::parse(b.get("/api/v2/presence", tb).body), alice).is_object();
  };
  ASSERT_TRUE(eventually(lists_alice));
  SseClient stream(b.port(), "/api/v2/messages/stream?token=" + ta);
  ASSERT_TRUE(stream.next(std::chrono::seconds(3), true));
  ASSERT_EQ(b.get("/api/account/privacy", ta).status, 200);

  ASSERT_EQ(a.post("/api/account/delete", json{{"confirm", alice}}.dump(), ta).status, 200);
  EXPECT_TRUE(eventually([&] { return b.get("/api/account/privacy", ta).status == 401; }));
  bool closed = false;
  for (int i = 0; i < 10 && !closed; ++i) closed = !stream.next(std::chrono::seconds(3), true);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(eventually([&] { return !lists_alice(); }));
}

// A version is the database's, not the instance's: one read through A asks B what changed since. A
// database made afresh (another lineage) answers a version of the old one with the whole list.
TEST(Cluster, PresenceVersionsCrossInstancesAndNotDatabases) {
  if (!engines_available()) GTEST_SKIP() << "needs QUARN_TEST_DATABASE_URL and QUARN_TEST_REDIS_URL";
  TwoInstances both;
  auto& [a, b, alice, bob, ta, tb] = both;
  ASSERT_EQ(b.post("/api/presence", json{{"workingOn", "steady"}}.dump(), tb).status, 200);
  const std::string version = json::parse(a.get("/api/v2/presence", ta).body)["version"];
  ASSERT_EQ(a.post("/api/presence", json{{"workingOn", "changed on A"}}.dump(), ta).status, 200);
  json delta;
  EXPECT_TRUE(eventually([&] {
    delta = json::parse(b.get("/api/v2/presence?since=" + version, tb).body);
    return delta["full"] == false && !delta["active"].empty();
  })) << delta;
  ASSERT_EQ(delta["active"].size(), 1u) << delta;
  EXPECT_EQ(delta["active"][0]["handle"], alice);
  EXPECT_EQ(delta["active"][0]["workingOn"], "changed on A");
  // B's version read back on A: nothing changed since.
  const json back =
      json::parse(a.get("/api/v2/presence?since=" + delta["version"].get<std::string>(), ta).body);
  EXPECT_EQ(back["version"], delta["version"]);
  EXPECT_EQ(back["active"], json::array());

  // The same server with a database made afresh.
  const std::string url = std::getenv("QUARN_TEST_DATABASE_URL");
  const std::string fresh_db = "quarn_fresh_" + std::to_string(getpid());
  const auto psql = [&](const std::string& sql) {
    return std::system(("psql -q '" + url + "' -c '" + sql + "' >/dev/null").c_str());
  };
  ASSERT_EQ(psql("CREATE DATABASE " + fresh_db), 0);
  {
    auto args = instance_args();
    args.insert(args.end(), {"--database", url.substr(0, url.rfind('/') + 1) + fresh_db, "--redis",
                             std::getenv("QUARN_TEST_REDIS_URL")});
    ServiceProcess fresh(args, false);
    const auto carol = unique_handle("carol");
    const auto tc = fresh.sign_in(carol);
    ASSERT_EQ(fresh.post("/api/presence", json{{"workingOn", "anew"}}.dump(), tc).status, 200);
    const json full = json::parse(fresh.get("/api/v2/presence?since=" + version, tc).body);
    EXPECT_EQ(full["full"], true);
    ASSERT_EQ(full["active"].size(), 1u);
    EXPECT_EQ(full["active"][0]["handle"], carol);
    EXPECT_NE(full["version"].get<std::string>().substr(0, 16), version.substr(0, 16));
  }
  EXPECT_EQ(psql("DROP DATABASE " + fresh_db), 0);
}

// Pairing, shared sessions, guest messages, handoffs, rooms and calls with each user on a
// different instance.
TEST(Cluster, SocialFeaturesCrossInstances) {
  if (!engines_available()) GTEST_SKIP() << "needs QUARN_TEST_DATABASE_URL and QUARN_TEST_REDIS_URL";
  ServiceProcess a(instance_args());
  ServiceProcess b(instance_args());
  const auto ann = unique_handle("ann"), bo = unique_handle("bo");
  const auto ta = a.sign_in(ann), tb = b.sign_in(bo);
  SseClient bo_notices(b.port(), "/api/v2/messages/stream?token=" + tb);

  ASSERT_EQ(a.post("/api/pair", json{{"partner", bo}, {"action", "start"}}.dump(), ta).status, 200);
  const auto request = bo_notices.next_event();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->event, "pair");
  ASSERT_EQ(
      json::parse(b.post("/api/pair", json{{"partner", ann}, {"action", "start"}}.dump(), tb).body)["paired"],
      true);
  EXPECT_EQ(json::parse(a.get("/api/pair", ta).body)["partner"], bo);

  const json share = {{"turns", {{{"role", "user"}, {"content", "fix the flaky test"}}}},
                      {"guestEnabled", true}};
  ASSERT_EQ(a.post("/api/session/live", share.dump(), ta).status, 200);
  const auto seen = json::parse(b.get("/api/session/live?handle=" + ann + "&viewer=" + bo, tb).body);
  EXPECT_EQ(seen["turns"][0]["content"], "fix the flaky test");
  ASSERT_EQ(
      b.post("/api/session/guest", json{{"to", ann}, {"message", "retry with a seed"}}.dump(), tb).status,
      201);
  const auto inbox = json::parse(a.get("/api/session/guest?ack=true", ta).body)["messages"];
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0]["message"], "retry with a seed");
  EXPECT_TRUE(json::parse(b.get("/api/session/guest", ta).body)["messages"].empty())
      << "acknowledged everywhere";

  const auto made = a.post("/api/session/handoff",
                           json{{"action", "create"}, {"to", bo}, {"summary", "over to you"}}.dump(), ta);
  ASSERT_EQ(made.status, 201);
  const std::string handoff = json::parse(made.body)["handoffId"];
  const auto taken =
      b.post("/api/session/handoff", json{{"action", "accept"}, {"handoffId", handoff}}.dump(), tb);
  ASSERT_EQ(taken.status, 200);
  EXPECT_EQ(json::parse(taken.body)["from"], ann);

  // A room on A, watched through B.
  ASSERT_EQ(a.post("/api/presence", json{{"workingOn", "live"}}.dump(), ta).status, 200);
  const std::string room =
      json::parse(a.post("/api/watch", json{{"action", "start"}}.dump(), ta).body)["roomId"];
  SseClient watch(b.port(), "/api/watch/stream?room=" + room);
  ASSERT_EQ(watch.status(), 200);
  auto next_of = [&](const char* kind) -> std::optional<SseEvent> {
    while (auto e = watch.next_event()) {
      if (e->event == kind) return e;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(next_of("viewers"));
  ASSERT_EQ(a.post("/api/watch", json{{"action", "join"}, {"roomId", room}}.dump(), tb).status, 200);
  const auto viewers = next_of("viewers");
  ASSERT_TRUE(viewers);
  EXPECT_EQ(json::parse(viewers->data)["count"], 1);
  ASSERT_EQ(
      a.post("/api/watch", json{{"action", "chunk"}, {"roomId", room}, {"content", "$ make"}}.dump(), ta)
          .status,
      200);
  const auto chunk = next_of("chunk");
  ASSERT_TRUE(chunk);
  EXPECT_EQ(json::parse(chunk->data)["content"], "$ make");
  ASSERT_EQ(a.post("/api/watch", json{{"action", "stop"}}.dump(), ta).status, 200);
  EXPECT_TRUE(next_of("end"));

  // A call placed through A, answered through B.
  const std::string call = json::parse(
      a.post("/api/call/signal", json{{"action", "initiate"}, {"to", bo}}.dump(), ta).body)["callId"];
  ASSERT_EQ(
      a.post("/api/call/signal", json{{"action", "offer"}, {"callId", call}, {"sdp", "v=0 o"}}.dump(), ta)
          .status,
      200);
  EXPECT_EQ(json::parse(b.get("/api/call/signal?handle=" + bo, tb).body)["callId"], call);
  ASSERT_EQ(
      b.post("/api/call/signal", json{{"action", "answer"}, {"callId", call}, {"sdp", "v=0 a"}}.dump(), tb)
          .status,
      200);
  EXPECT_EQ(json::parse(a.post("/api/call/signal", json{{"action", "poll"}, {"callId", call}}.dump(), ta)
                            .body)["answer_sdp"],
            "v=0 a");
  ASSERT_EQ(b.post("/api/call/signal", json{{"action", "hangup"}, {"callId", call}}.dump(), tb).status, 200);
  EXPECT_EQ(
      json::parse(
          a.post("/api/call/signal", json{{"action", "poll"}, {"callId", call}}.dump(), ta).body)["status"],
      "ended");
}

// Signing out through one instance ends the token (and its stream) on the other at once, despite
// the other's cache of validated tokens.
TEST(Cluster, RevocationsCrossInstances) {
  if (!engines_available()) GTEST_SKIP() << "needs QUARN_TEST_DATABASE_URL and QUARN_TEST_REDIS_URL";
  auto args = instance_args();
  args.insert(args.end(), {"--heartbeat-seconds", "1"});
  ServiceProcess a(args);
  ServiceProcess b(args);
  const auto me = unique_handle("roamer");
  const auto token = a.sign_in(me);
  ASSERT_EQ(b.get("/api/pair", token).status, 200);  // now in B's cache
  SseClient stream(b.port(), "/api/v2/messages/stream?token=" + token);
  ASSERT_TRUE(stream.next(std::chrono::seconds(3), true));
  ASSERT_EQ(a.post("/api/auth/logout", "", token).status, 200);
  EXPECT_TRUE(eventually([&] { return b.get("/api/pair", token).status == 401; }, std::chrono::seconds(2)));
  bool closed = false;
  for (int i = 0; i < 10 && !closed; ++i) closed = !stream.next(std::chrono::seconds(3), true);
  EXPECT_TRUE(closed);
}

// A stream that reconnects with Last-Event-ID whenever it drops; collects one field of the events
// of one kind (message ids, chunk texts).
class Follower {
 public:
  Follower(std::uint16_t port, std::string target, std::string kind = "message", std::string field = "id")
      : port_(port), target_(std::move(target)), kind_(std::move(kind)), field_(std::move(field)) {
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
        SseClient stream(port_, target_, headers);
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
          if (!e->id.empty()) last = e->id;
          if (e->event == kind_) {
            std::lock_guard lock(mutex_);
            ids_.insert(json::parse(e->data)[field_].get<std::string>());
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
  std::string target_, kind_, field_;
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
  Follower follower(b.port(), "/api/v2/messages/stream?token=" + tb);
  // Alice also broadcasts; a watcher on the other instance follows the room.
  ASSERT_EQ(a.post("/api/presence", json{{"workingOn", "broadcasting"}}.dump(), ta).status, 200);
  const std::string room =
      json::parse(a.post("/api/watch", json{{"action", "start"}}.dump(), ta).body)["roomId"];
  Follower watcher(b.port(), "/api/watch/stream?room=" + room, "chunk", "content");
  ASSERT_TRUE(
      eventually([&] { return b.get("/metrics").body.find("quarn_open_streams 2") != std::string::npos; }));
  std::vector<std::string> acked_chunks;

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
      try {
        const std::string text = "chunk " + std::to_string(i) + "\n";
        const auto r =
            a.post("/api/watch", json{{"action", "chunk"}, {"roomId", room}, {"content", text}}.dump(), ta);
        if (r.status == 200) {
          std::lock_guard lock(acked_mutex);
          acked_chunks.push_back(text);
        }
      } catch (const std::exception&) {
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
  // The room's output reached the watcher on the other instance too (the newest are kept for
  // late joiners, and the run stays well within that).
  const std::set<std::string> chunks(acked_chunks.begin(), acked_chunks.end());
  ASSERT_LT(chunks.size(), 200u);
  EXPECT_TRUE(eventually(
      [&] {
        const auto seen = watcher.ids();
        return std::includes(seen.begin(), seen.end(), chunks.begin(), chunks.end());
      },
      std::chrono::seconds(30)))
      << "chunks sent " << chunks.size() << ", seen " << watcher.ids().size();
  // Both instances are still up.
  EXPECT_EQ(a.get("/healthz").status, 200);
  EXPECT_EQ(b.get("/healthz").status, 200);
  EXPECT_EQ(a.stop(), 0);
  EXPECT_EQ(b.stop(), 0);
  std::printf(
      "acknowledged %zu messages and %zu chunks, refused while storage was down %d, stream reconnects "
      "%d (watch %d)\n",
      acked.size(), acked_chunks.size(), refused, follower.reconnects(), watcher.reconnects());
}

}  // namespace
}  // namespace quarn::test
