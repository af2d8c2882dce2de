// Running the service: --help, logs without secrets, metrics, graceful shutdown, demo builders.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/service/service_harness.h"

namespace quarn::test {
namespace {

using nlohmann::json;

TEST(Operations, HelpListsEveryFlagWithItsEnvironmentVariable) {
  const auto r = run_to_end({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const std::string flag :
       {"--listen", "--data-dir", "--database", "--redis", "--dev-login", "--demo", "--releases",
        "--app-origin", "--heartbeat-seconds", "--max-body", "--rate-limit"}) {
    EXPECT_NE(r.out.find("  " + flag), std::string::npos) << flag;
  }
  // Each option is followed by its variable.
  std::size_t options = 0, variables = 0;
  for (std::size_t at = 0; (at = r.out.find("\n  --", at)) != std::string::npos; ++at) ++options;
  for (std::size_t at = 0; (at = r.out.find("env: QUARN_", at)) != std::string::npos; ++at) ++variables;
  EXPECT_EQ(options, variables + 2);  // --version and --help have none
}

TEST(Operations, VersionAnswersWhateverTheEnvironmentHolds) {
  const auto r = run_to_end({"--version"}, {"QUARN_LISTEN=garbage"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("quarn-service ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find_first_of("0123456789"), std::string::npos) << r.out;
}

TEST(Operations, HelpAnswersWhateverTheEnvironmentAndOtherFlagsHold) {
  const auto r =
      run_to_end({"--demo", "many", "--help"}, {"QUARN_LISTEN=garbage", "QUARN_DATABASE=mysql://x"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("--listen"), std::string::npos);
}

// A start that cannot work leaves nothing behind: the taken port is found before the data directory
// is made, and a directory the service may not write says so with its path.
TEST(Operations, RefusedStartsSayWhyAndWriteNothing) {
  ServiceProcess running({});
  const auto dir = std::filesystem::temp_directory_path() / unique_handle("quarn-refused");
  const auto taken =
      run_to_end({"--listen", "127.0.0.1:" + std::to_string(running.port()), "--data-dir", dir.string()});
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.out.find("cannot listen on 127.0.0.1:" + std::to_string(running.port())), std::string::npos)
      << taken.out;
  EXPECT_FALSE(std::filesystem::exists(dir));

  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Root writes anywhere, so the refusal is seen only as an ordinary user.
  if (geteuid() != 0) {
    const auto readonly = run_to_end({"--listen", "127.0.0.1:0", "--data-dir", dir.string()});
    EXPECT_EQ(readonly.status, 1);
    EXPECT_NE(readonly.out.find("cannot write to " + dir.string() + ": permission denied"), std::string::npos)
        << readonly.out;
  }
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  std::filesystem::remove_all(dir);
}

TEST(Operations, BadFlagsAreRefused) {
  EXPECT_EQ(run_to_end({"--no-such-flag"}).status, 2);
  EXPECT_EQ(run_to_end({"--listen", "nowhere"}).status, 2);
  EXPECT_EQ(run_to_end({"--database", "mysql://x"}).status, 2);
}

TEST(Operations, LogLinesNameRouteAndStatusButNoTokenQueryOrBody) {
  ServiceProcess s({"--dev-login"});
  const auto a = unique_handle("log");
  const auto token = s.sign_in(a);
  s.sign_in("someone");
  ASSERT_EQ(
      s.post("/api/messages", json{{"to", "someone"}, {"body", "very-private-words"}}.dump(), token).status,
      201);
  ASSERT_EQ(s.get("/api/messages?user=" + a + "&with=someone", token).status, 200);
  { SseClient stream(s.port(), "/api/v2/messages/stream?token=" + token); }
  const auto log = s.log();
  EXPECT_NE(log.find("POST /api/messages 201"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /api/v2/messages/stream 200"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find("very-private-words"), std::string::npos);
  EXPECT_EQ(log.find("with="), std::string::npos);
  EXPECT_EQ(log.find("?"), std::string::npos);
}

// A port free right now on loopback (closed again before it is used).
std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// With a metrics address of their own, the counters are not on the public port, and the operators'
// port answers nothing but the counters and the health check.
TEST(Operations, MetricsOnTheirOwnAddress) {
  const auto metrics = free_loopback_port();
  ServiceProcess s({"--dev-login", "--metrics-listen", "127.0.0.1:" + std::to_string(metrics)});
  EXPECT_EQ(s.get("/metrics").status, 404);
  EXPECT_EQ(s.get("/healthz").status, 200);
  const auto counters = http(metrics, "GET", "/metrics", {}, "");
  EXPECT_EQ(counters.status, 200);
  EXPECT_NE(counters.body.find("quarn_"), std::string::npos) << counters.body;
  EXPECT_EQ(http(metrics, "GET", "/healthz", {}, "").status, 200);
  const auto token = s.sign_in(unique_handle("ops"));
  EXPECT_EQ(http(metrics, "GET", "/api/v2/presence", {{"Authorization", "Bearer " + token}}, "").status, 404);
  EXPECT_EQ(http(metrics, "GET", "/api/v2/messages/stream?token=" + token, {}, "").status, 404);
}

// Without an address of their own the counters are on the public address only when asked for, and
// there they count against the request rate like any request without a token.
TEST(Operations, MetricsOnThePublicAddressOnlyWhenAskedAndRateLimited) {
  ServiceProcess plain({"--dev-login"});
  EXPECT_EQ(plain.get("/metrics").status, 404);
  EXPECT_EQ(plain.get("/healthz").status, 200);
  ServiceProcess asked({"--dev-login", "--public-metrics", "--rate-limit", "0.01", "--rate-burst", "3"});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(asked.get("/metrics").status, 200) << i;
  EXPECT_EQ(asked.get("/metrics").status, 429);
  // The health check stays outside the rate for the load balancers.
  EXPECT_EQ(asked.get("/healthz").status, 200);
  const auto metrics = free_loopback_port();
  ServiceProcess both({"--dev-login", "--public-metrics", "--rate-limit", "0.01", "--rate-burst", "3",
                       "--metrics-listen", "127.0.0.1:" + std::to_string(metrics)});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(http(metrics, "GET", "/metrics", {}, "").status, 200) << i;
}

TEST(Operations, MetricsCountRequestsStreamsAndEvents) {
  ServiceProcess s({"--dev-login", "--public-metrics"});
  const auto a = unique_handle("met");
  const auto b = unique_handle("ric");
  const auto ta = s.sign_in(a);
  const auto tb = s.sign_in(b);
  SseClient stream(s.port(), "/api/v2/messages/stream?token=" + tb);
  ASSERT_EQ(s.post("/api/messages", json{{"to", b}, {"body", "x"}}.dump(), ta).status, 201);
  ASSERT_TRUE(stream.next_event());
  const auto m = s.get("/metrics").body;
  EXPECT_NE(m.find("quarn_http_requests_total{route=\"/api/messages\",status=\"201\"} 1"), std::string::npos)
      << m;
  EXPECT_NE(m.find("quarn_open_streams 1"), std::string::npos) << m;
  EXPECT_NE(m.find("quarn_events_published_total 1"), std::string::npos) << m;
}

TEST(Operations, SigtermEndsCleanlyWithStreamsOpen) {
  auto s = std::make_unique<ServiceProcess>(std::vector<std::string>{"--dev-login"});
  const auto token = s->sign_in(unique_handle("term"));
  SseClient stream(s->port(), "/api/v2/messages/stream?token=" + token);
  ASSERT_EQ(stream.status(), 200);
  EXPECT_EQ(s->stop(), 0);
  // The stream was closed by the server, not left hanging.
  EXPECT_FALSE(stream.next(std::chrono::seconds(2), false));
}

TEST(Operations, DataSurvivesARestartOnTheSameDirectory) {
  char pattern[] = "/tmp/quarn-restart-XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern;
  const auto a = unique_handle("keep");
  std::string token;
  {
    ServiceProcess s({"--dev-login", "--data-dir", dir}, false);
    token = s.sign_in(a);
    s.sign_in("friend");
    ASSERT_EQ(s.post("/api/messages", json{{"to", "friend"}, {"body", "kept"}}.dump(), token).status, 201);
  }
  ServiceProcess again({"--dev-login", "--data-dir", dir}, false);
  const auto thread = json::parse(again.get("/api/messages?with=friend", token).body)["messages"];
  ASSERT_EQ(thread.size(), 1u);
  EXPECT_EQ(thread[0]["body"], "kept");
  std::filesystem::remove_all(dir);
}

TEST(Operations, DemoBuildersArePresentAndAnswerMessages) {
  ServiceProcess s({"--dev-login", "--demo", "12"});
  const auto me = unique_handle("visitor");
  const auto token = s.sign_in(me);
  json list;
  ASSERT_TRUE(eventually([&] {
    list = json::parse(s.get("/api/v2/presence", token).body);
    return list["active"].size() + list["away"].size() >= 12;
  }));
  ASSERT_GE(list["active"].size(), 1u);
  const auto builder = list["active"][0];
  EXPECT_TRUE(builder["clientMetadata"].contains("branch"));
  EXPECT_TRUE(builder["clientMetadata"].contains("tech_stack"));
  const std::string handle = builder["handle"];
  SseClient stream(s.port(), "/api/v2/messages/stream?token=" + token);
  ASSERT_EQ(s.post("/api/messages", json{{"to", handle}, {"body", "hello there"}}.dump(), token).status, 201);
  bool answered = false;
  for (int i = 0; i < 5 && !answered; ++i) {
    const auto e = stream.next_event(std::chrono::seconds(15));
    ASSERT_TRUE(e);
    answered = e->event == "message" && json::parse(e->data)["from"] == handle;
  }
  EXPECT_TRUE(answered);
  const auto thread = json::parse(s.get("/api/messages?with=" + handle, token).body)["messages"];
  ASSERT_EQ(thread.size(), 2u);
  EXPECT_EQ(thread[1]["from"], handle);
}

}  // namespace
}  // namespace quarn::test

namespace quarn::test {
namespace {

// The simulated builders answer the social features too: they pair back, share a session that
// takes guest messages, hand work over to their partner and let a call ring, then decline it.
TEST(Operations, DemoBuildersPairShareHandOffAndDecline) {
  ServiceProcess s({"--dev-login", "--demo", "4", "--rate-limit", "0"});
  const auto me = unique_handle("guest");
  const auto token = s.sign_in(me);
  std::vector<std::string> builders;
  ASSERT_TRUE(eventually([&] {
    const auto list = json::parse(s.get("/api/v2/presence", token).body);
    builders.clear();
    for (const auto* group : {&list["active"], &list["away"]}) {
      for (const auto& b : *group) {
        const auto& meta = b["clientMetadata"];
        if (meta.is_object() && meta.value("demo", false)) builders.push_back(b["handle"]);
      }
    }
    return builders.size() >= 4;  // the demo marks each of its builders as such
  }));
  // On a database that outlives one run a builder may still be paired with an earlier guest:
  // that one answers 409 and the next free one takes the request.
  std::string builder;
  for (const auto& candidate : builders) {
    const auto status =
        s.post("/api/pair", json{{"partner", candidate}, {"action", "start"}}.dump(), token).status;
    ASSERT_TRUE(status == 200 || status == 409) << status;
    if (status == 200) {
      builder = candidate;
      break;
    }
  }
  ASSERT_FALSE(builder.empty()) << "every demo builder is paired already";
  ASSERT_TRUE(eventually([&] { return json::parse(s.get("/api/pair", token).body)["paired"] == true; },
                         std::chrono::seconds(15)));

  ASSERT_TRUE(eventually(
      [&] {
        const auto state = json::parse(s.get("/api/session/live?handle=" + builder, token).body);
        return state["sharing"] == true && state["guestEnabled"] == true;
      },
      std::chrono::seconds(15)));
  ASSERT_EQ(s.post("/api/session/guest", json{{"to", builder}, {"message", "check the retry"}}.dump(), token)
                .status,
            201);
  ASSERT_TRUE(eventually(
      [&] {
        const auto turns = json::parse(s.get("/api/session/live?handle=" + builder, token).body)["turns"];
        for (const auto& t : turns) {
          if (t.value("content", "").find("check the retry") != std::string::npos) return true;
        }
        return false;
      },
      std::chrono::seconds(15)));

  ASSERT_TRUE(
      eventually([&] { return !json::parse(s.get("/api/session/handoff", token).body)["pending"].empty(); },
                 std::chrono::seconds(20)));

  const auto call = json::parse(
      s.post("/api/call/signal", json{{"action", "initiate"}, {"to", builder}}.dump(), token).body);
  ASSERT_EQ(call["success"], true);
  const std::string id = call["callId"];
  ASSERT_EQ(
      s.post("/api/call/signal", json{{"action", "offer"}, {"callId", id}, {"sdp", "v=0"}}.dump(), token)
          .status,
      200);
  EXPECT_EQ(
      json::parse(
          s.post("/api/call/signal", json{{"action", "poll"}, {"callId", id}}.dump(), token).body)["status"],
      "ringing");
  EXPECT_TRUE(eventually(
      [&] {
        return json::parse(s.post("/api/call/signal", json{{"action", "poll"}, {"callId", id}}.dump(), token)
                               .body)["status"] == "rejected";
      },
      std::chrono::seconds(15)));
}

}  // namespace
}  // namespace quarn::test
