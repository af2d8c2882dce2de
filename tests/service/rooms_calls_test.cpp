// Broadcast rooms with their event stream, and call signalling from "initiate" to "hangup", over
// real HTTP.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/service/suite.h"

namespace quarn::test {
namespace {

using nlohmann::json;

// Shares one service across its tests, like the presence suite, and adds helpers for watch rooms,
// pairing and call signals.
class RoomsAndCalls : public SharedServiceSuite {
 protected:
  static void SetUpTestSuite() { start({"--dev-login", "--rate-limit", "0"}); }

  // Posting presence gives the user an entry in the presence list, which the live check below
  // looks for.
  static User online(const std::string& stem) {
    User u = user(stem);
    EXPECT_EQ(s().post("/api/presence", json{{"workingOn", "demo"}}.dump(), u.token).status, 200);
    return u;
  }
  // Fills in the user's handle, so callers pass only the action and its fields.
  static Reply watch(const User& u, json body) {
    body["handle"] = u.handle;
    return s().post("/api/watch", body.dump(), u.token);
  }
  // Both sides start pairing with each other; each call test pairs its two users first.
  static void pair_up(const User& a, const User& b) {
    ASSERT_EQ(s().post("/api/pair", json{{"partner", b.handle}, {"action", "start"}}.dump(), a.token).status,
              200);
    ASSERT_EQ(s().post("/api/pair", json{{"partner", a.handle}, {"action", "start"}}.dump(), b.token).status,
              200);
  }
  // Fills in the sender's handle as "from".
  static Reply signal(const User& u, json body) {
    body["from"] = u.handle;
    return s().post("/api/call/signal", body.dump(), u.token);
  }
  // The next event of one of `kinds` on a stream, skipping others (broadcast notices of other tests).
  static std::optional<SseEvent> next_of(SseClient& stream, std::initializer_list<const char*> kinds) {
    // Other tests share the service and its broadcast notices, so events of other kinds are
    // skipped until one of `kinds` arrives.
    while (auto e = stream.next_event()) {
      for (const char* kind : kinds) {
        if (e->event == kind) return e;
      }
    }
    // Reached when the stream gives no further event.
    return std::nullopt;
  }
};

// A room's whole life: start, live notice, backlog to a late joiner, viewer counts, a live chunk,
// stop, and the end notices.
TEST_F(RoomsAndCalls, WatchersGetBacklogChunksViewersAndTheEnd) {
  const User host = online("host"), fan = online("fan");
  // The notice stream is opened before the room starts, so the "live" notice sent at start is not
  // missed.
  SseClient notices(s().port(), "/api/v2/messages/stream?token=" + fan.token);
  const auto started = watch(host, {{"action", "start"}});
  ASSERT_EQ(started.status, 200);
  const std::string room = J(started.body)["roomId"];
  // Only the length of the room id is checked, at least 32 characters.
  EXPECT_GE(room.size(), 32u);
  // Starting again answers the same room.
  EXPECT_EQ(J(watch(host, {{"action", "start"}}).body)["roomId"], room);

  // Everyone hears that the host is live, and the presence list says so.
  bool heard = false;
  // Live notices of other tests' hosts are skipped until this host's arrives.
  while (auto e = next_of(notices, {"live"})) {
    if (J(e->data)["handle"] == host.handle) {
      EXPECT_EQ(J(e->data)["roomId"], room);
      heard = true;
      break;
    }
  }
  EXPECT_TRUE(heard);
  // The presence list is polled until it shows the host live in this room; eventually retries, so
  // a list not yet rebuilt does not fail the test.
  ASSERT_TRUE(eventually([&] {
    const json list = J(s().get("/api/v2/presence", fan.token).body);
    for (const auto& entry : list["active"]) {
      if (entry["handle"] == host.handle) return entry["isLive"] == true && entry["roomId"] == room;
    }
    return false;
  }));

  // Three chunks are sent before anyone watches, to test the backlog.
  for (const char* text : {"$ make\n", "building...\n", "ok\n"}) {
    ASSERT_EQ(watch(host, {{"action", "chunk"}, {"roomId", room}, {"content", text}}).status, 200);
  }
  // A late joiner first gets the recent output, then the count.
  SseClient stream(s().port(), "/api/watch/stream?room=" + room);
  ASSERT_EQ(stream.status(), 200);
  std::string output;
  for (int i = 0; i < 3; ++i) {
    const auto e = next_of(stream, {"chunk"});
    ASSERT_TRUE(e);
    output += J(e->data)["content"].get<std::string>();
  }
  EXPECT_EQ(output, "$ make\nbuilding...\nok\n");
  // The count is 0: opening the stream does not count as viewing; the "join" action below does.
  auto count = next_of(stream, {"viewers"});
  ASSERT_TRUE(count);
  EXPECT_EQ(J(count->data)["count"], 0);

  // A join raises the count to 1, and the stream hears it.
  ASSERT_EQ(watch(fan, {{"action", "join"}, {"roomId", room}}).status, 200);
  count = next_of(stream, {"viewers"});
  ASSERT_TRUE(count);
  EXPECT_EQ(J(count->data)["count"], 1);
  ASSERT_EQ(watch(host, {{"action", "chunk"}, {"roomId", room}, {"content", "tests pass\n"}}).status, 200);
  const auto live_chunk = next_of(stream, {"chunk"});
  ASSERT_TRUE(live_chunk);
  EXPECT_EQ(J(live_chunk->data)["content"], "tests pass\n");
  // A leave brings the count back to 0.
  ASSERT_EQ(watch(fan, {{"action", "leave"}, {"roomId", room}}).status, 200);
  count = next_of(stream, {"viewers"});
  ASSERT_TRUE(count);
  EXPECT_EQ(J(count->data)["count"], 0);

  // Stopping sends "end" on the room stream; the stream then closes and the room answers 404.
  ASSERT_EQ(watch(host, {{"action", "stop"}}).status, 200);
  ASSERT_TRUE(next_of(stream, {"end"}));
  // The stream closes after the end, and the room is gone for newcomers.
  EXPECT_FALSE(stream.next_event(std::chrono::seconds(3)));
  // An ended room and a room that never existed both answer 404.
  EXPECT_EQ(SseClient(s().port(), "/api/watch/stream?room=" + room).status(), 404);
  EXPECT_EQ(SseClient(s().port(), "/api/watch/stream?room=unknown").status(), 404);
  heard = false;
  // Everyone's notice stream hears "live_ended" for this host; other hosts' notices are skipped.
  while (auto e = next_of(notices, {"live_ended"})) {
    if (J(e->data)["handle"] == host.handle) {
      heard = true;
      break;
    }
  }
  EXPECT_TRUE(heard);
}

// A watcher that reconnects with the id of the last event it saw gets only the chunks after it.
TEST_F(RoomsAndCalls, AReconnectingWatcherGetsOnlyWhatItMissed) {
  const User host = online("relay");
  const std::string room = J(watch(host, {{"action", "start"}}).body)["roomId"];
  ASSERT_EQ(watch(host, {{"action", "chunk"}, {"roomId", room}, {"content", "one"}}).status, 200);
  std::string last_id;
  {
    // The first stream lives only inside this block; it closes once the id of chunk "one" is
    // taken.
    SseClient first(s().port(), "/api/watch/stream?room=" + room);
    const auto e = next_of(first, {"chunk"});
    ASSERT_TRUE(e);
    last_id = e->id;
  }
  ASSERT_FALSE(last_id.empty());
  ASSERT_EQ(watch(host, {{"action", "chunk"}, {"roomId", room}, {"content", "two"}}).status, 200);
  // Last-Event-ID is the standard SSE resume header; with it the backlog starts after "one".
  SseClient again(s().port(), "/api/watch/stream?room=" + room, {{"Last-Event-ID", last_id}});
  const auto e = next_of(again, {"chunk"});
  ASSERT_TRUE(e);
  EXPECT_EQ(J(e->data)["content"], "two");
  ASSERT_EQ(watch(host, {{"action", "stop"}}).status, 200);
}

// One call through every state (ringing, answered, ended), then a declined call and an unknown id.
TEST_F(RoomsAndCalls, ACallFromInitiateToHangup) {
  const User kim = online("kim"), lee = online("lee");
  pair_up(kim, lee);
  // The callee asks whether a call is coming in for its own handle.
  const std::string incoming = "/api/call/signal?handle=" + lee.handle;
  EXPECT_EQ(J(s().get(incoming, lee.token).body)["incoming"], false);

  // Initiate only opens the call; the callee is not rung until the caller sends an offer.
  const auto made = signal(kim, {{"action", "initiate"}, {"to", lee.handle}});
  ASSERT_EQ(made.status, 200);
  ASSERT_EQ(J(made.body)["success"], true);
  const std::string id = J(made.body)["callId"];
  // The callee is told of the call once there is an offer to answer.
  EXPECT_EQ(J(s().get(incoming, lee.token).body)["incoming"], false);
  // After the offer the callee sees the call ringing, with its id and caller.
  ASSERT_EQ(signal(kim, {{"action", "offer"}, {"callId", id}, {"sdp", "v=0 offer"}}).status, 200);
  const auto ring = J(s().get(incoming, lee.token).body);
  EXPECT_EQ(ring["incoming"], true);
  EXPECT_EQ(ring["callId"], id);
  EXPECT_EQ(ring["from"], kim.handle);

  // A full candidate object with four fields; the callee's poll must give it back unchanged.
  const json kim_candidate = {{"candidate", "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host"},
                              {"sdpMid", "0"},
                              {"sdpMLineIndex", 0},
                              {"usernameFragment", "abcd"}};
  ASSERT_EQ(signal(kim, {{"action", "candidate"}, {"callId", id}, {"candidate", kim_candidate}}).status, 200);
  // A poll gives the other side's candidates as "remote_candidates"; the answer is still null
  // while ringing.
  auto polled = J(signal(lee, {{"action", "poll"}, {"callId", id}}).body);
  EXPECT_EQ(polled["status"], "ringing");
  EXPECT_EQ(polled["offer_sdp"], "v=0 offer");
  EXPECT_TRUE(polled["answer_sdp"].is_null());
  ASSERT_EQ(polled["remote_candidates"].size(), 1u);
  EXPECT_EQ(polled["remote_candidates"][0], kim_candidate);

  // The answer moves the call from ringing to answered.
  ASSERT_EQ(signal(lee, {{"action", "answer"}, {"callId", id}, {"sdp", "v=0 answer"}}).status, 200);
  json lee_candidate = kim_candidate;
  lee_candidate["candidate"] = "candidate:2 1 udp 2122260223 127.0.0.1 50001 typ host";
  // A field beyond the four is dropped before the candidate reaches the other side.
  lee_candidate["extra"] = "dropped";
  ASSERT_EQ(signal(lee, {{"action", "candidate"}, {"callId", id}, {"candidate", lee_candidate}}).status, 200);
  // A candidate that is not an object is refused with 400.
  EXPECT_EQ(signal(lee, {{"action", "candidate"}, {"callId", id}, {"candidate", "not an object"}}).status,
            400);
  polled = J(signal(kim, {{"action", "poll"}, {"callId", id}}).body);
  EXPECT_EQ(polled["status"], "answered");
  EXPECT_EQ(polled["answer_sdp"], "v=0 answer");
  // Kim's own candidate is not echoed back to her: she sees only Lee's one.
  ASSERT_EQ(polled["remote_candidates"].size(), 1u) << "each side gets only the other's candidates";
  EXPECT_FALSE(polled["remote_candidates"][0].contains("extra"));
  EXPECT_EQ(J(s().get(incoming, lee.token).body)["incoming"], false) << "an answered call no longer rings";

  // After a hangup the call is ended, and a later offer on it is refused with 409.
  ASSERT_EQ(signal(lee, {{"action", "hangup"}, {"callId", id}}).status, 200);
  EXPECT_EQ(J(signal(kim, {{"action", "poll"}, {"callId", id}}).body)["status"], "ended");
  EXPECT_EQ(signal(kim, {{"action", "offer"}, {"callId", id}, {"sdp", "v=0"}}).status, 409);

  // A declined call: the caller's next poll says so.
  const std::string second = J(signal(kim, {{"action", "initiate"}, {"to", lee.handle}}).body)["callId"];
  // The second call is rejected after its offer; the caller's poll reports "rejected".
  ASSERT_EQ(signal(kim, {{"action", "offer"}, {"callId", second}, {"sdp", "v=0"}}).status, 200);
  ASSERT_EQ(signal(lee, {{"action", "reject"}, {"callId", second}}).status, 200);
  EXPECT_EQ(J(signal(kim, {{"action", "poll"}, {"callId", second}}).body)["status"], "rejected");
  // An id that was never issued answers 404.
  EXPECT_EQ(signal(kim, {{"action", "poll"}, {"callId", "call_unknown"}}).status, 404);
}

// The callee hears who calls, the caller hears the answer, and each side hears why a call ended: the
// caller hanging up before an answer, the callee declining, or either side ending an answered call.
TEST_F(RoomsAndCalls, CallNoticesSayWhoCallsAndWhyTheCallEnded) {
  // Kim and Lee are new users of this test, since user() makes a fresh handle from each stem.
  const User kim = online("kim"), lee = online("lee");
  pair_up(kim, lee);
  // Both streams are opened before any call, so no notice is missed.
  SseClient kim_stream(s().port(), "/api/v2/messages/stream?token=" + kim.token);
  SseClient lee_stream(s().port(), "/api/v2/messages/stream?token=" + lee.token);
  // Every call here starts with an offer, so the callee is rung at once.
  const auto call = [&](json extra) {
    extra["action"] = "initiate";
    extra["to"] = lee.handle;
    const std::string id = J(signal(kim, extra).body)["callId"];
    EXPECT_EQ(signal(kim, {{"action", "offer"}, {"callId", id}, {"sdp", "v=0 offer"}}).status, 200);
    return id;
  };
  // The first call asks for video; the ring notice must say so, and the first case below reuses
  // this call.
  const std::string video_call = call({{"video", true}});
  // A call still ringing has no screen to share yet.
  EXPECT_EQ(signal(kim, {{"action", "share"}, {"callId", video_call}, {"sharing", true}}).status, 409);
  // The "call" notice reaches the callee with caller, video flag and a time as a string.
  auto ring = next_of(lee_stream, {"call"});
  ASSERT_TRUE(ring);
  const json notice = J(ring->data);
  EXPECT_EQ(notice["callId"], video_call);
  EXPECT_EQ(notice["from"], kim.handle);
  EXPECT_EQ(notice["video"], true);
  EXPECT_TRUE(notice["at"].is_string());
  // "video" must be a boolean; a string is refused with 400.
  EXPECT_EQ(signal(kim, {{"action", "initiate"}, {"to", lee.handle}, {"video", "yes"}}).status, 400);

  // Each case ends a call one way and names the stream that must hear "call_ended", who it comes
  // from and the reason.
  struct Case {
    std::string name;
    std::function<void(const std::string&)> end;
    SseClient* told;
    std::string from, reason;
  };
  // Caller's hangup while ringing is "cancelled"; callee's reject is "declined"; an answered
  // call's hangup is "hangup"; a new call to the same callee cancels the one still ringing.
  const std::vector<Case> cases = {
      {"the caller hangs up before an answer",
       [&](const std::string& id) {
         // Only the callee's stream is checked for this case.
         ASSERT_EQ(signal(kim, {{"action", "hangup"}, {"callId", id}}).status, 200);
       },
       &lee_stream, kim.handle, "cancelled"},
      {"the callee declines",
       [&](const std::string& id) {
         ASSERT_EQ(signal(lee, {{"action", "reject"}, {"callId", id}}).status, 200);
       },
       &kim_stream, lee.handle, "declined"},
      {"the callee ends an answered call",
       [&](const std::string& id) {
         // Answering sends the caller a "call_answered" notice at once.
         ASSERT_EQ(signal(lee, {{"action", "answer"}, {"callId", id}, {"sdp", "v=0 answer"}}).status, 200);
         // The caller hears of the answer at once, not at its next poll.
         auto answered = next_of(kim_stream, {"call_answered"});
         ASSERT_TRUE(answered);
         EXPECT_EQ(J(answered->data), (json{{"callId", id}, {"from", lee.handle}}));
         // Either side's screen share reaches the other side only, and only with a flag.
         ASSERT_EQ(signal(kim, {{"action", "share"}, {"callId", id}, {"sharing", true}}).status, 200);
         // A share reaches only the other side, with the sender and the flag.
         auto shared = next_of(lee_stream, {"call_share"});
         ASSERT_TRUE(shared);
         EXPECT_EQ(J(shared->data), (json{{"callId", id}, {"from", kim.handle}, {"sharing", true}}));
         // "sharing" must be a boolean: a string gets 400.
         EXPECT_EQ(signal(lee, {{"action", "share"}, {"callId", id}, {"sharing", "yes"}}).status, 400);
         ASSERT_EQ(signal(lee, {{"action", "share"}, {"callId", id}, {"sharing", false}}).status, 200);
         shared = next_of(kim_stream, {"call_share"});
         ASSERT_TRUE(shared);
         EXPECT_EQ(J(shared->data), (json{{"callId", id}, {"from", lee.handle}, {"sharing", false}}));
         // After the hangup a share answers 409.
         ASSERT_EQ(signal(lee, {{"action", "hangup"}, {"callId", id}}).status, 200);
         // Nothing is shared in a call that is over.
         EXPECT_EQ(signal(kim, {{"action", "share"}, {"callId", id}, {"sharing", true}}).status, 409);
       },
       &kim_stream, lee.handle, "hangup"},
      {"a new call replaces one still ringing", [&](const std::string&) { call(json::object()); },
       &lee_stream, kim.handle, "cancelled"},
  };
  // Apart from the first case, each case starts a fresh call, so every ended notice can be matched
  // to its own id.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The first case reuses the video call still ringing from above.
    const std::string id = i == 0 ? video_call : call(json::object());
    c.end(id);
    // next_of skips the "call" rings of new calls and other events on the same stream.
    auto ended = next_of(*c.told, {"call_ended"});
    ASSERT_TRUE(ended);
    EXPECT_EQ(J(ended->data), (json{{"callId", id}, {"from", c.from}, {"reason", c.reason}}));
  }
}

// A service whose calls ring for one second.
class CallsRingingBriefly : public RoomsAndCalls {
 protected:
  // Calls here ring for one second before they end unanswered.
  static void SetUpTestSuite() { start({"--dev-login", "--rate-limit", "0", "--ring-seconds", "1"}); }
};

TEST_F(CallsRingingBriefly, ACallNobodyAnswersEndsForBothSides) {
  const User kim = online("kim"), lee = online("lee");
  pair_up(kim, lee);
  SseClient kim_stream(s().port(), "/api/v2/messages/stream?token=" + kim.token);
  SseClient lee_stream(s().port(), "/api/v2/messages/stream?token=" + lee.token);
  // Nobody answers: after the ring time both sides get "call_ended" with reason "no_answer", sent
  // as from the caller.
  const std::string id = J(signal(kim, {{"action", "initiate"}, {"to", lee.handle}}).body)["callId"];
  ASSERT_EQ(signal(kim, {{"action", "offer"}, {"callId", id}, {"sdp", "v=0 offer"}}).status, 200);
  for (SseClient* side : {&kim_stream, &lee_stream}) {
    auto ended = next_of(*side, {"call_ended"});
    ASSERT_TRUE(ended);
    EXPECT_EQ(J(ended->data), (json{{"callId", id}, {"from", kim.handle}, {"reason", "no_answer"}}));
  }
  // The call's state after the timeout is "ended", and nothing rings any more.
  EXPECT_EQ(J(signal(kim, {{"action", "poll"}, {"callId", id}}).body)["status"], "ended");
  // Here the incoming check is asked without a handle in the query.
  EXPECT_EQ(J(s().get("/api/call/signal", lee.token).body)["incoming"], false);
}

// The same service without the per-user write rate, for tests that send many writes quickly.
class CallsWithoutWriteRate : public RoomsAndCalls {
 protected:
  // Same suite, started with kUnlimitedDevService instead of a rate limit of 0.
  static void SetUpTestSuite() { start(kUnlimitedDevService); }
};

// An answer and a hang-up sent at the same moment, many times over: whichever lands first, the call
// ends ended, and an answer that lost the race is told the call is over.
TEST_F(CallsWithoutWriteRate, AnAnswerRacingAHangUpNeverRevivesTheCall) {
  // A race that shows only now and then, so it is run 100 times.
  const User ned = online("ned"), oda = online("oda");
  pair_up(ned, oda);
  // Each round is a fresh call, rung by an offer, answered and hung up in parallel.
  for (int round = 0; round < 100; ++round) {
    const std::string id = J(signal(ned, {{"action", "initiate"}, {"to", oda.handle}}).body)["callId"];
    ASSERT_EQ(signal(ned, {{"action", "offer"}, {"callId", id}, {"sdp", "v=0 offer"}}).status, 200);
    // Both threads wait on the latch, so the answer and the hangup leave at about the same moment.
    std::latch go(2);
    int answered = 0, hung_up = 0;
    // The answer goes from a second thread; its status is read only after join, which makes the
    // write visible.
    std::thread answering([&] {
      go.arrive_and_wait();
      answered = signal(oda, {{"action", "answer"}, {"callId", id}, {"sdp", "v=0 answer"}}).status;
    });
    go.arrive_and_wait();
    hung_up = signal(ned, {{"action", "hangup"}, {"callId", id}}).status;
    answering.join();
    EXPECT_EQ(hung_up, 200) << "round " << round;
    // An answer that landed before the hangup gets 200; one that lost gets 409. The hangup is 200
    // either way.
    EXPECT_TRUE(answered == 200 || answered == 409) << "round " << round << ": " << answered;
    // Whichever came first, the call is ended when polled.
    EXPECT_EQ(J(signal(oda, {{"action", "poll"}, {"callId", id}}).body)["status"], "ended")
        << "round " << round;
  }
}

// Candidates are counted per side: a caller who sends the most a side may send is refused more, and
// the callee's own candidates still go through.
TEST_F(CallsWithoutWriteRate, OneSidesCandidatesDoNotCrowdOutTheOthers) {
  // Shows that the candidate limit counts each side apart.
  const User pia = online("pia"), quin = online("quin");
  pair_up(pia, quin);
  const std::string id = J(signal(pia, {{"action", "initiate"}, {"to", quin.handle}}).body)["callId"];
  // Each call builds a distinct candidate string from n.
  const auto candidate = [&](const User& from, int n) {
    const json c = {
        {"candidate", "candidate:" + std::to_string(n) + " 1 udp 2122260223 127.0.0.1 50000 typ host"}};
    return signal(from, {{"action", "candidate"}, {"callId", id}, {"candidate", c}}).status;
  };
  // 200 candidates from the caller are accepted, even though the call has no offer yet.
  for (int n = 0; n < 200; ++n) ASSERT_EQ(candidate(pia, n), 200) << n;
  // The 201st gets 429.
  EXPECT_EQ(candidate(pia, 200), 429);
  // The callee's first candidate still goes through: the caller's count does not reach it.
  EXPECT_EQ(candidate(quin, 0), 200);
  // The caller polls and sees only the callee's one candidate.
  EXPECT_EQ(J(signal(pia, {{"action", "poll"}, {"callId", id}}).body)["remote_candidates"].size(), 1u);
}

// With no ICE servers set up, the answer lists two entries, each a STUN URL.
TEST_F(RoomsAndCalls, IceServersDefaultToStun) {
  const User mo = online("mo");
  const auto answer = J(s().get("/api/call/ice-servers", mo.token).body);
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["source"], "stun");
  ASSERT_EQ(answer["iceServers"].size(), 2u);
  for (const auto& entry : answer["iceServers"]) {
    // rfind from position 0 only matches at the start, so this checks the "stun:" prefix.
    EXPECT_EQ(entry["urls"].get<std::string>().rfind("stun:", 0), 0u);
  }
}

}  // namespace
}  // namespace quarn::test

namespace quarn::test {
namespace {

// One client cannot hold the instance: beyond the allowance a new stream closes the same owner's
// oldest, and nobody else's.
TEST(StreamLimits, ANewStreamBeyondTheCapClosesTheOldestOfTheSameOwner) {
  // Heartbeats every second, and a cap of 2 message streams per user and 2 watch streams per
  // address, so a third stream shows the cap.
  ServiceProcess s({"--dev-login", "--rate-limit", "0", "--heartbeat-seconds", "1", "--streams-per-user", "2",
                    "--watch-streams-per-address", "2"});
  // The bystander's stream shows that the cap counts streams per owner.
  const auto me = unique_handle("hoarder"), other = unique_handle("bystander");
  const auto token = s.sign_in(me), other_token = s.sign_in(other);
  const std::string mine = "/api/v2/messages/stream?token=" + token;
  // Two streams of the same user fill its cap; then a stream of another user.
  SseClient first(s.port(), mine), second(s.port(), mine);
  SseClient theirs(s.port(), "/api/v2/messages/stream?token=" + other_token);
  // Waiting until the second stream reads something keeps both of this user's streams open before
  // the third is made.
  ASSERT_TRUE(second.next(std::chrono::seconds(3), true));  // connected
  SseClient third(s.port(), mine);
  // The third stream is accepted: the cap closes the oldest stream instead of refusing the new
  // one.
  ASSERT_EQ(third.status(), 200);
  // The oldest ends (its reader sees the end of the stream); the others keep their heartbeats.
  // Closed: the stream ends within a few reads (an open one keeps sending heartbeats every second).
  auto drained = [](SseClient& c) {
    // An open stream sends a heartbeat each second, so each 3-second read succeeds; a closed one
    // stops within the ten reads.
    for (int i = 0; i < 10; ++i) {
      // Ends the drain check at the first read that gives nothing.
      if (!c.next(std::chrono::seconds(3), true)) return true;
    }
    return false;
  };
  // The first stream, the oldest of this user's, is the one closed.
  EXPECT_TRUE(drained(first));
  // Two reads on each survivor prove it is still open.
  for (SseClient* alive : {&second, &third, &theirs}) {
    ASSERT_TRUE(alive->next(std::chrono::seconds(3), true));
    // A second read rules out a read that was already under way when the stream closed.
    ASSERT_TRUE(alive->next(std::chrono::seconds(3), true)) << "a stream within the cap was closed";
  }

  // Second part: watch streams are capped per address, and every test client here connects from
  // the same address.
  const auto host = s.sign_in(unique_handle("caster"));
  ASSERT_EQ(s.post("/api/presence", json{{"workingOn", "x"}}.dump(), host).status, 200);
  const std::string room =
      json::parse(s.post("/api/watch", json{{"action", "start"}}.dump(), host).body)["roomId"];
  // Two streams of the room fill the per-address cap; the second is read from to be sure both are
  // open.
  SseClient w1(s.port(), "/api/watch/stream?room=" + room), w2(s.port(), "/api/watch/stream?room=" + room);
  ASSERT_TRUE(w2.next(std::chrono::seconds(3), true));
  SseClient w3(s.port(), "/api/watch/stream?room=" + room);
  // The third watch stream closes the oldest, w1, and keeps itself open.
  EXPECT_TRUE(drained(w1));
  ASSERT_TRUE(w3.next(std::chrono::seconds(3), true));
}

}  // namespace
}  // namespace quarn::test
