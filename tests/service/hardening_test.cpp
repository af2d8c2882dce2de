// What an attacker on the network tried: strict input, one CORS origin header, allowances per user
// rather than per address, and idle anonymous sockets that cannot take the instance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/service/service_harness.h"
#include "tests/service/suite.h"

namespace quarn::test {
namespace {

using nlohmann::json;

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(Hardening, StrictInputGetsTheRightStatus) {
  ServiceProcess s({"--dev-login", "--rate-limit", "0"});
  const auto me = unique_handle("strict");
  const auto token = s.sign_in(me);
  struct Case {
    const char* what;
    std::string method, target, body;
    int status;
  };
  const std::vector<Case> cases = {
      {"presence with an empty body", "POST", "/api/presence", "", 400},
      {"presence with null", "POST", "/api/presence", "null", 400},
      {"limit past 32 bits", "GET", "/api/suggestions?limit=4294967297", "", 400},
      {"limit with trailing text", "GET", "/api/suggestions?limit=5abc", "", 400},
      {"limit with a sign", "GET", "/api/suggestions?limit=+5", "", 400},
      {"a sound limit", "GET", "/api/suggestions?limit=5", "", 200},
      {"a stream id past 64 bits", "GET",
       "/api/v2/messages/stream?token=" + token + "&lastEventId=99999999999999999999999", "", 400},
      {"a message to someone never signed in", "POST", "/api/messages",
       json{{"to", unique_handle("nobody")}, {"body", "hello?"}}.dump(), 404},
  };
  for (const auto& c : cases) {
    const auto r = c.method == "GET" ? s.get(c.target, token) : s.post(c.target, c.body, token);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
  }
  // Headers over the limit get a status line, not a silent close.
  const auto answer = raw_exchange(
      s.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(20000, 'a') + "\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer.substr(0, 80);
}

TEST(Hardening, UnreadMessagesFromOneSenderAreCapped) {
  ServiceProcess s({"--dev-login", "--rate-limit", "0"});
  const auto a = unique_handle("spammer"), b = unique_handle("inbox");
  const auto ta = s.sign_in(a), tb = s.sign_in(b);
  int accepted = 0, refused = 0;
  for (int i = 0; i < 1005; ++i) {
    const auto status = s.post("/api/messages", json{{"to", b}, {"body", "m"}}.dump(), ta).status;
    if (status == 201) ++accepted;
    if (status == 429) ++refused;
  }
  EXPECT_EQ(accepted, 1000);
  EXPECT_EQ(refused, 5);
  // Reading frees the inbox again.
  ASSERT_EQ(s.post("/api/messages/read", json{{"threadWith", a}}.dump(), tb).status, 200);
  EXPECT_EQ(s.post("/api/messages", json{{"to", b}, {"body", "again"}}.dump(), ta).status, 201);
}

TEST(Hardening, PreflightNamesTheOriginOnce) {
  ServiceProcess s({"--dev-login"});
  const auto answer = raw_exchange(s.port(),
                                   "OPTIONS /api/messages HTTP/1.1\r\nHost: x\r\nOrigin: kinlet://app\r\n"
                                   "Access-Control-Request-Method: POST\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 204", 0), 0u);
  EXPECT_EQ(count_of(answer, "Access-Control-Allow-Origin: kinlet://app"), 1) << answer;
  EXPECT_EQ(count_of(answer, "Vary: Origin"), 1) << answer;
}

TEST(Hardening, SignedInUsersBehindOneAddressHaveTheirOwnAllowance) {
  ServiceProcess s({"--dev-login", "--rate-limit", "1", "--rate-burst", "8"});
  const auto a = unique_handle("busy"), b = unique_handle("calm");
  const auto ta = s.sign_in(a), tb = s.sign_in(b);
  int limited = 0;
  for (int i = 0; i < 20; ++i) limited += s.get("/api/pair", ta).status == 429;
  EXPECT_GT(limited, 0) << "the busy user is limited";
  EXPECT_EQ(s.get("/api/pair", tb).status, 200) << "another user at the same address is not";
  SseClient stream(s.port(), "/api/v2/messages/stream?token=" + tb);
  EXPECT_EQ(stream.status(), 200);
}

TEST(Hardening, IdleAnonymousSocketsCannotTakeTheInstance) {
  ServiceProcess s({"--dev-login", "--anonymous-per-address", "20"});
  std::vector<std::unique_ptr<IdleSocket>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<IdleSocket>(s.port(), "127.0.0.2"));
  IdleSocket extra(s.port(), "127.0.0.2");
  EXPECT_TRUE(extra.closed_by_peer(std::chrono::seconds(5))) << "the address's allowance is used up";
  EXPECT_FALSE(idle.back()->closed_by_peer(std::chrono::milliseconds(200)));
  // Everyone else is served.
  EXPECT_EQ(s.get("/healthz").status, 200);
  const auto token = s.sign_in(unique_handle("other"));
  EXPECT_EQ(s.get("/api/pair", token).status, 200);
  // A freed slot is usable again.
  idle.pop_back();
  EXPECT_TRUE(eventually([&] {
    IdleSocket again(s.port(), "127.0.0.2");
    return !again.closed_by_peer(std::chrono::milliseconds(300));
  }));
}

// Any Authorization header used to lift the cap: a route that never reads the token (/healthz) was
// enough. Only a token the router accepts vouches for a connection.
TEST(Hardening, OnlyAnAcceptedTokenTakesAConnectionOffTheAnonymousCap) {
  ServiceProcess s({"--dev-login", "--anonymous-per-address", "4"});
  const std::string token = s.sign_in(unique_handle("vouched"));
  std::vector<std::unique_ptr<IdleSocket>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<IdleSocket>(s.port(), "127.0.0.3"));
    ASSERT_EQ(held.back()->request("GET", "/healthz", "Bearer not-checked-here", std::chrono::seconds(5)),
              200);
  }
  ASSERT_EQ(held[0]->request("GET", "/api/pair", "Bearer " + std::string(64, 'f'), std::chrono::seconds(5)),
            401);
  IdleSocket fifth(s.port(), "127.0.0.3");
  EXPECT_TRUE(fifth.closed_by_peer(std::chrono::seconds(5))) << "four unvouched connections fill the cap";

  // A token the router checks and accepts frees its connection's place.
  ASSERT_EQ(held[1]->request("GET", "/api/pair", "Bearer " + token, std::chrono::seconds(5)), 200);
  EXPECT_TRUE(eventually([&] {
    IdleSocket again(s.port(), "127.0.0.3");
    return !again.closed_by_peer(std::chrono::milliseconds(300));
  }));
}

// A replay used to queue the whole backlog at once, and the stream's send limit closed it: a late
// joiner got 1 of 90 chunks of 16 KB, again on every reconnect. The backlog is paced by the socket.
TEST(Hardening, ALateJoinerGetsAWholeBacklogLargerThanTheSendLimit) {
  ServiceProcess s(kUnlimitedDevService);
  const std::string host = s.sign_in(unique_handle("host"));
  ASSERT_EQ(s.post("/api/presence", json{{"workingOn", "a long build"}}.dump(), host).status, 200);
  const std::string room =
      json::parse(s.post("/api/watch", json{{"action", "start"}}.dump(), host).body)["roomId"];
  constexpr int kChunks = 90;
  for (int i = 0; i < kChunks; ++i) {
    std::string content = std::to_string(i) + ":";
    content.resize(16 * 1024 - 1, 'x');
    content += "\n";
    ASSERT_EQ(
        s.post("/api/watch", json{{"action", "chunk"}, {"roomId", room}, {"content", content}}.dump(), host)
            .status,
        200);
  }
  SseClient stream(s.port(), "/api/watch/stream?room=" + room);
  ASSERT_EQ(stream.status(), 200);
  for (int i = 0; i < kChunks; ++i) {
    std::optional<SseEvent> e;
    do e = stream.next_event();
    while (e && e->event != "chunk");
    ASSERT_TRUE(e) << "the stream ended after " << i << " of " << kChunks << " chunks";
    const std::string content = json::parse(e->data)["content"];
    EXPECT_EQ(content.substr(0, content.find(':')), std::to_string(i));
  }
  // Then the live part: the viewer count, and new output as it comes.
  std::optional<SseEvent> count;
  do count = stream.next_event();
  while (count && count->event != "viewers");
  ASSERT_TRUE(count);
  ASSERT_EQ(
      s.post("/api/watch", json{{"action", "chunk"}, {"roomId", room}, {"content", "done\n"}}.dump(), host)
          .status,
      200);
  std::optional<SseEvent> live;
  do live = stream.next_event();
  while (live && live->event != "chunk");
  ASSERT_TRUE(live);
  EXPECT_EQ(json::parse(live->data)["content"], "done\n");
}

// Each start used to tell everyone "live" even when the room was open, and each stop "live_ended":
// one account flipping its broadcast drove every other app to read the list again hundreds of times.
// Only real changes are announced, and a broadcaster opens at most a few rooms in a burst.
TEST(Hardening, FlippingABroadcastAnnouncesOnlyRealChangesAndIsLimited) {
  ServiceProcess s(kUnlimitedDevService);
  const std::string host_handle = unique_handle("flipper");
  const std::string host = s.sign_in(host_handle);
  const std::string fan = s.sign_in(unique_handle("fan"));
  ASSERT_EQ(s.post("/api/presence", json{{"workingOn", "x"}}.dump(), host).status, 200);
  SseClient notices(s.port(), "/api/v2/messages/stream?token=" + fan);
  ASSERT_EQ(notices.status(), 200);
  const auto watch = [&](const char* action) {
    return s.post("/api/watch", json{{"action", action}}.dump(), host).status;
  };
  int openings = 0, endings = 0, refused = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(watch("start"), 200);  // one room, however often it is started
  openings = 1;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(watch("stop"), 200);
    if (openings > endings) ++endings;
    const int started = watch("start");
    ASSERT_TRUE(started == 200 || started == 429) << started;
    (started == 200 ? openings : refused) += 1;
  }
  EXPECT_LE(openings, 4) << "a burst opens only a few rooms";
  EXPECT_GT(refused, 0);

  int live = 0, ended = 0;
  while (auto e = notices.next_event(std::chrono::milliseconds(800))) {
    if (e->event == "live" && json::parse(e->data)["handle"] == host_handle) ++live;
    if (e->event == "live_ended" && json::parse(e->data)["handle"] == host_handle) ++ended;
  }
  EXPECT_EQ(live, openings);
  EXPECT_EQ(ended, endings);
}

// CPU time (user + system) the process has used so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);                                     // one line
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // after "pid (name) "
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// Out of descriptors, the instance waits for some to free up instead of spinning on accept (which
// took a whole core and starved every open connection), says so once, and serves again after.
TEST(Hardening, RunningOutOfDescriptorsNeitherSpinsNorStops) {
  ServiceProcess s({"--dev-login"}, true, 64);
  std::vector<std::unique_ptr<IdleSocket>> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<IdleSocket>(s.port(), "127.0.0.3"));
  ASSERT_TRUE(eventually([&] { return s.log().find("out of file descriptors") != std::string::npos; }))
      << s.log();
  // A spinning accept loop uses a whole core; waiting between tries, a few percent of one.
  const long before = cpu_ticks(s.pid());
  const auto window = std::chrono::seconds(2);
  std::this_thread::sleep_for(window);
  const long used = cpu_ticks(s.pid()) - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) * window.count() / 2) << "ticks used while out of descriptors";
  idle.clear();
  EXPECT_TRUE(eventually([&] { return s.get("/healthz").status == 200; }, std::chrono::seconds(20)));
  EXPECT_EQ(count_of(s.log(), "out of file descriptors"), 1);
}

// Stream `stream` is closed by the server within a few seconds (heartbeats every second otherwise).
bool ends_soon(SseClient& stream) {
  for (int i = 0; i < 10; ++i) {
    if (!stream.next(std::chrono::seconds(3), true)) return true;
  }
  return false;
}

std::string exchange(ServiceProcess& s, const std::string& handle, const std::string& token) {
  const auto r = s.post("/api/auth/kinlet-token", json{{"handle", handle}}.dump(), token);
  return r.status == 200 ? json::parse(r.body)["token"].get<std::string>() : "";
}

TEST(Hardening, SigningOutRevokesEveryTokenOfThatSignInAndItsStreams) {
  ServiceProcess s({"--dev-login", "--rate-limit", "0", "--heartbeat-seconds", "1"});
  const auto me = unique_handle("chain");
  const auto t1 = s.sign_in(me);
  const auto t2 = exchange(s, me, t1);
  ASSERT_FALSE(t2.empty());
  EXPECT_TRUE(exchange(s, me, t1).empty()) << "a token is exchanged once";
  EXPECT_EQ(s.get("/api/pair", t1).status, 200) << "an exchanged token keeps working for a moment";
  const auto t3 = exchange(s, me, t2);
  ASSERT_FALSE(t3.empty());
  const auto other_sign_in = s.sign_in(me);
  SseClient stream(s.port(), "/api/v2/messages/stream?token=" + t3);
  ASSERT_TRUE(stream.next(std::chrono::seconds(3), true));

  ASSERT_EQ(s.post("/api/auth/logout", "", t1).status, 200);
  for (const auto& t : {t1, t2, t3}) EXPECT_EQ(s.get("/api/pair", t).status, 401);
  EXPECT_TRUE(exchange(s, me, t3).empty());
  EXPECT_TRUE(ends_soon(stream)) << "a revoked token's stream is closed";
  EXPECT_EQ(s.get("/api/pair", other_sign_in).status, 200) << "another sign-in of the same user stays";

  SseClient other_stream(s.port(), "/api/v2/messages/stream?token=" + other_sign_in);
  ASSERT_TRUE(other_stream.next(std::chrono::seconds(3), true));
  const auto third = s.sign_in(me);
  ASSERT_EQ(s.post("/api/auth/logout", json{{"everywhere", true}}.dump(), third).status, 200);
  EXPECT_EQ(s.get("/api/pair", other_sign_in).status, 401);
  EXPECT_EQ(s.get("/api/pair", third).status, 401);
  EXPECT_TRUE(ends_soon(other_stream));
}

}  // namespace
}  // namespace quarn::test
