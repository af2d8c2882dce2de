// The event stream: events in order, replay after a reconnect, heartbeats, CORS for the app.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/service/service_harness.h"

namespace quarn::test {
namespace {

using nlohmann::json;

// json::parse throws on text that is not JSON, which fails the test that called it.
json J(const std::string& text) {
  return json::parse(text);
}

// Suite sharing one service process; heartbeats come every second and metrics are public, so the
// open-stream gauge can be read without a token.
class Stream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The counters tell when a dropped stream is gone.
    server_ = new ServiceProcess(
        {"--dev-login", "--rate-limit", "0", "--heartbeat-seconds", "1", "--public-metrics"});
  }
  // The process lives from SetUpTestSuite to here; resetting the pointer leaves none dangling.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static ServiceProcess& s() { return *server_; }
  static inline ServiceProcess* server_ = nullptr;
};

// The stream opens before the typing and the messages, so all of them arrive as live events.
TEST_F(Stream, MessagesTypingAndReadArriveInOrder) {
  const auto a = unique_handle("ana");
  const auto b = unique_handle("ben");
  const auto ta = s().sign_in(a);
  const auto tb = s().sign_in(b);
  SseClient stream(s().port(), "/api/v2/messages/stream?token=" + tb);
  ASSERT_EQ(stream.status(), 200);
  EXPECT_EQ(stream.headers().at("content-type"), "text/event-stream");
  ASSERT_EQ(s().post("/api/typing", json{{"from", a}, {"to", b}}.dump(), ta).status, 200);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(
        s().post("/api/messages", json{{"from", a}, {"to", b}, {"body", "m" + std::to_string(i)}}.dump(), ta)
            .status,
        201);
  }
  // Typing was sent first, so it is the first event, and its id starts the ascending-id check.
  const auto typing = stream.next_event();
  ASSERT_TRUE(typing);
  EXPECT_EQ(typing->event, "typing");
  EXPECT_EQ(J(typing->data)["from"], a);
  // Ids are decimal strings that grow with each event; std::stol throws if one is not a number.
  long last = std::stol(typing->id);
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    const auto e = stream.next_event();
    ASSERT_TRUE(e) << "message " << i;
    EXPECT_EQ(e->event, "message");
    const auto data = J(e->data);
    EXPECT_EQ(data["from"], a);
    EXPECT_EQ(data["to"], b);
    EXPECT_GT(std::stol(e->id), last);
    last = std::stol(e->id);
  }
  // b reads: a hears of it.
  SseClient stream_a(s().port(), "/api/v2/messages/stream?token=" + ta);
  // Ada's stream has nothing queued, as the messages went to ben, so its first event must be the
  // read.
  ASSERT_EQ(s().post("/api/messages/read", json{{"threadWith", a}}.dump(), tb).status, 200);
  const auto read = stream_a.next_event();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->event, "read");
  EXPECT_EQ(J(read->data)["from"], b);
}

TEST_F(Stream, ReconnectWithLastEventIdReplaysWhatWasMissed) {
  const auto a = unique_handle("cy");
  const auto b = unique_handle("di");
  const auto ta = s().sign_in(a);
  const auto tb = s().sign_in(b);
  std::string last_id;
  {
    // The scope closes the stream after one event, keeping that event's id.
    SseClient first(s().port(), "/api/v2/messages/stream?token=" + tb);
    ASSERT_EQ(s().post("/api/messages", json{{"to", b}, {"body", "before"}}.dump(), ta).status, 201);
    const auto e = first.next_event();
    ASSERT_TRUE(e);
    last_id = e->id;
  }  // the stream drops
  // The missed messages are sent only once the gauge shows no open streams, so they cannot reach
  // the first connection.
  ASSERT_TRUE(
      eventually([&] { return s().get("/metrics").body.find("quarn_open_streams 0") != std::string::npos; }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(
        s().post("/api/messages", json{{"to", b}, {"body", "missed" + std::to_string(i)}}.dump(), ta).status,
        201);
  }
  // With Last-Event-ID the new stream first replays what came after that id: exactly the three
  // missed messages, in ascending id order.
  SseClient again(s().port(), "/api/v2/messages/stream?token=" + tb, {{"Last-Event-ID", last_id}});
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    const auto e = again.next_event();
    ASSERT_TRUE(e) << i;
    EXPECT_EQ(e->event, "message");
    ids.push_back(e->id);
  }
  EXPECT_LT(std::stol(last_id), std::stol(ids[0]));
  EXPECT_LT(std::stol(ids[0]), std::stol(ids[1]));
  EXPECT_LT(std::stol(ids[1]), std::stol(ids[2]));
  // Nothing more, and live events follow the replay.
  ASSERT_EQ(s().post("/api/messages", json{{"to", b}, {"body", "live"}}.dump(), ta).status, 201);
  // The live message comes right after the replay with a higher id, so nothing is replayed twice.
  const auto live = again.next_event();
  ASSERT_TRUE(live);
  EXPECT_GT(std::stol(live->id), std::stol(ids[2]));
}

TEST_F(Stream, AStreamThatSawNothingResumesFromItsOpeningCursor) {
  const auto a = unique_handle("ed");
  const auto b = unique_handle("fi");
  const auto ta = s().sign_in(a);
  const auto tb = s().sign_in(b);
  // Someone else's traffic moves the store on, so the cursor is not simply zero.
  ASSERT_EQ(s().post("/api/messages", json{{"to", a}, {"body", "elsewhere"}}.dump(), tb).status, 201);
  std::string cursor;
  {
    SseClient first(s().port(), "/api/v2/messages/stream?token=" + tb);
    // ready_id is the cursor the stream gives on opening, before any event; it is kept as the
    // resume point.
    cursor = first.ready_id();
  }  // the stream drops before any event for b
  ASSERT_FALSE(cursor.empty());
  ASSERT_TRUE(
      eventually([&] { return s().get("/metrics").body.find("quarn_open_streams 0") != std::string::npos; }));
  ASSERT_EQ(s().post("/api/messages", json{{"to", b}, {"body", "while away"}}.dump(), ta).status, 201);
  // Resuming from the opening cursor replays the message sent while away, with an id above the
  // cursor.
  SseClient again(s().port(), "/api/v2/messages/stream?token=" + tb, {{"Last-Event-ID", cursor}});
  const auto e = again.next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->event, "message");
  EXPECT_EQ(J(e->data)["from"], a);
  EXPECT_GT(std::stol(e->id), std::stol(cursor));
}

TEST_F(Stream, OtherPeoplesEventsStayPrivate) {
  const auto a = unique_handle("ed");
  const auto b = unique_handle("flo");
  const auto c = unique_handle("gus");
  const auto ta = s().sign_in(a);
  s().sign_in(b);
  const auto tc = s().sign_in(c);
  // Ada sends to ben first and then to carol; carol's first event is the message to her, so ben's
  // never reached her stream.
  SseClient watcher(s().port(), "/api/v2/messages/stream?token=" + tc);
  ASSERT_EQ(s().post("/api/messages", json{{"to", b}, {"body", "for b"}}.dump(), ta).status, 201);
  ASSERT_EQ(s().post("/api/messages", json{{"to", c}, {"body", "for c"}}.dump(), ta).status, 201);
  const auto e = watcher.next_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(J(e->data)["to"], c);
}

TEST_F(Stream, HeartbeatCommentsFlow) {
  const auto token = s().sign_in(unique_handle("hal"));
  SseClient stream(s().port(), "/api/v2/messages/stream?token=" + token);
  int heartbeats = 0;
  // Up to four reads of 5 seconds each, with comments included (second argument true); with
  // 1-second heartbeats two should come well within that, and the loop stops after two.
  for (int i = 0; i < 4 && heartbeats < 2; ++i) {
    const auto e = stream.next(std::chrono::seconds(5), true);
    ASSERT_TRUE(e);
    if (e->comment && e->data.find("heartbeat") != std::string::npos) ++heartbeats;
  }
  EXPECT_EQ(heartbeats, 2);
}

TEST_F(Stream, CorsOnlyForTheAppOrigin) {
  const auto token = s().sign_in(unique_handle("ida"));
  SseClient app(s().port(), "/api/v2/messages/stream?token=" + token, {{"Origin", "kinlet://app"}});
  // The allowed origin is echoed back exactly; another origin gets no allow-origin header at all.
  EXPECT_EQ(app.headers().at("access-control-allow-origin"), "kinlet://app");
  SseClient other(s().port(), "/api/v2/messages/stream?token=" + token, {{"Origin", "https://evil.example"}});
  EXPECT_EQ(other.headers().count("access-control-allow-origin"), 0u);
  // The preflight needs no token and is answered 204 with the app origin.
  const auto preflight = http(s().port(), "OPTIONS", "/api/v2/messages/stream", {{"Origin", "kinlet://app"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("access-control-allow-origin"), "kinlet://app");
}

TEST(StreamOrigins, ConfiguredOriginsReplaceTheDefault) {
  // Its own process, so configuring origins does not change the shared suite's service.
  ServiceProcess s(
      {"--dev-login", "--app-origin", "http://localhost:5173", "--app-origin", "tauri://localhost"});
  const auto token = s.sign_in(unique_handle("jo"));
  // Each configured origin is echoed, and the default app origin stops being allowed once origins
  // are configured.
  for (const std::string origin : {"http://localhost:5173", "tauri://localhost"}) {
    SseClient c(s.port(), "/api/v2/messages/stream?token=" + token, {{"Origin", origin}});
    EXPECT_EQ(c.headers().at("access-control-allow-origin"), origin);
  }
  SseClient old(s.port(), "/api/v2/messages/stream?token=" + token, {{"Origin", "kinlet://app"}});
  EXPECT_EQ(old.headers().count("access-control-allow-origin"), 0u);
}

}  // namespace
}  // namespace quarn::test
