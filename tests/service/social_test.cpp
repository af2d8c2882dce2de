// Pairing, live sessions, guest messages and handoffs over real HTTP: who may do what, the pairing
// handshake, what a stranger sees of a shared session, and delivery with acknowledgement.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/service/suite.h"

namespace quarn::test {
namespace {

using nlohmann::json;

// Fixture whose whole suite talks to one shared service over HTTP; each helper sends its request
// with the acting user's token, and users and state persist across the tests of the suite.
class Social : public SharedServiceSuite {
 protected:
  // Starts the shared service once for the suite with dev login and a rate limit of "0", so the
  // many requests a single test makes are not refused for arriving too fast.
  static void SetUpTestSuite() { start({"--dev-login", "--rate-limit", "0"}); }

  // Sends a pair "start" from `from` naming `to` as partner, signed as `from`; the reply comes
  // back unchecked so callers can expect 200, 409 or 400 themselves.
  static Reply pair_start(const User& from, const User& to) {
    return s().post("/api/pair",
                    json{{"handle", from.handle}, {"partner", to.handle}, {"action", "start"}}.dump(),
                    from.token);
  }
  // Pairing takes both sides: the first start only leaves a pending request, and only the reverse
  // start answers with paired true. An ASSERT inside a void helper returns from the helper only,
  // so a failure here marks the test failed while the caller keeps running.
  static void pair(const User& a, const User& b) {
    ASSERT_EQ(pair_start(a, b).status, 200);
    const auto second = pair_start(b, a);
    ASSERT_EQ(second.status, 200);
    ASSERT_EQ(J(second.body)["paired"], true);
  }
  // Builds n alternating turns, even indexes as "user" and odd as "assistant", each with content
  // "turn i"; for n = 3 that is user "turn 0", assistant "turn 1", user "turn 2".
  static json turns(int n) {
    json list = json::array();
    for (int i = 0; i < n; ++i) {
      list.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", "turn " + std::to_string(i)}});
    }
    return list;
  }
  // Publishes u's live session with n turns (3 by default) and project "api"; `guests` sets
  // guestEnabled, which decides whether a partner's guest messages are taken or refused with 403.
  static void share(const User& u, bool guests, int n = 3) {
    const json body = {{"handle", u.handle}, {"turns", turns(n)},       {"project", "api"},
                       {"model", "opus"},    {"summary", "api (5min)"}, {"guestEnabled", guests}};
    ASSERT_EQ(s().post("/api/session/live", body.dump(), u.token).status, 200);
  }
  // Posts a guest message from `from`; `to` is a plain string so a test can pass a leading "@" or
  // the sender's own handle.
  static Reply guest(const User& from, const std::string& to, const std::string& text) {
    return s().post("/api/session/guest", json{{"from", from.handle}, {"to", to}, {"message", text}}.dump(),
                    from.token);
  }
};

// One table of who may do what: alice and bob are paired and alice shares her session with guest
// messages on; carol is a stranger; "none" sends no token; a forged field names someone else.
TEST_F(Social, WhoMayDoWhat) {
  const User alice = user("alice"), bob = user("bob"), carol = user("carol");
  pair(alice, bob);
  share(alice, true);
  // A handoff, a watch room and a call are created before the table so its rows can name real ids;
  // each is asserted, so a failed setup stops the test before the rows report misleading statuses.
  const auto handoff =
      s().post("/api/session/handoff",
               json{{"action", "create"}, {"to", bob.handle}, {"summary", "take over"}}.dump(), alice.token);
  ASSERT_EQ(handoff.status, 201) << handoff.body;
  const std::string handoff_id = J(handoff.body)["handoffId"];
  ASSERT_EQ(s().post("/api/presence", json{{"workingOn", "api"}}.dump(), alice.token).status, 200);
  const auto room =
      s().post("/api/watch", json{{"action", "start"}, {"handle", alice.handle}}.dump(), alice.token);
  ASSERT_EQ(room.status, 200);
  const std::string room_id = J(room.body)["roomId"];
  const auto call =
      s().post("/api/call/signal",
               json{{"action", "initiate"}, {"from", alice.handle}, {"to", bob.handle}}.dump(), alice.token);
  ASSERT_EQ(call.status, 200) << call.body;
  const std::string call_id = J(call.body)["callId"];

  // One row of the table: the request, whose token goes with it, the status expected, and an
  // optional check of the reply body.
  struct Case {
    const char* what;
    std::string method, target;
    // Sent only by POST rows; GET and DELETE rows leave it null and it is never dumped for them.
    json body;
    const User* as;  // nullptr: no token
    int status;
    // Defaults to null, so rows with five values compare only the status.
    std::function<bool(const json&)> check = nullptr;
  };
  // Rows append "&viewer=" to say who is looking; the service compares that name with the token,
  // so carol naming bob gets 403 while carol naming herself gets the restricted view.
  const std::string live = "/api/session/live?handle=" + alice.handle;
  // Rows run in order on the same state; the rows expected to succeed only read or add guest
  // messages, so the pairing, session, handoff, room and call made above are still there for later
  // rows.
  const std::vector<Case> cases = {
      {"pair status without token", "GET", "/api/pair", nullptr, nullptr, 401},
      {"pair status of someone else", "GET", "/api/pair?handle=" + alice.handle, nullptr, &carol, 403},
      {"partner reads own pair status", "GET", "/api/pair?handle=" + bob.handle, nullptr, &bob, 200,
       [&](const json& j) { return j["paired"] == true && j["partner"] == alice.handle; }},
      {"unpairing someone else",
       "POST",
       "/api/pair",
       {{"handle", alice.handle}, {"action", "stop"}},
       &carol,
       403},
      {"owner reads own session", "GET", live + "&viewer=" + alice.handle, nullptr, &alice, 200,
       [](const json& j) { return j["sharing"] == true && j["turns"].size() == 3; }},
      {"partner reads the session", "GET", live + "&viewer=" + bob.handle, nullptr, &bob, 200,
       [](const json& j) {
         // The partner gets the full session: not restricted, all three turns and the project.
         return j["restricted"] == false && j["turns"].size() == 3 && j["project"] == "api";
       }},
      {"stranger sees only that it is shared", "GET", live + "&viewer=" + carol.handle, nullptr, &carol, 200,
       [](const json& j) {
         // A stranger learns only that the session is shared: restricted true, no "turns" key at
         // all, and a fixed message telling them to pair.
         return j["sharing"] == true && j["restricted"] == true && !j.contains("turns") &&
                j["message"] == "Pair with this user to watch their session.";
       }},
      {"stranger posing as the partner", "GET", live + "&viewer=" + bob.handle, nullptr, &carol, 403},
      {"session without token", "GET", live, nullptr, nullptr, 401},
      {"sharing as someone else",
       "POST",
       "/api/session/live",
       {{"handle", alice.handle}, {"turns", json::array()}},
       &carol,
       403},
      {"stopping someone else's session", "DELETE", live, nullptr, &carol, 403},
      {"partner types into the shared session",
       "POST",
       "/api/session/guest",
       {{"from", bob.handle}, {"to", alice.handle}, {"message", "try the cache"}},
       &bob,
       201},
      {"stranger types into it",
       "POST",
       "/api/session/guest",
       {{"from", carol.handle}, {"to", alice.handle}, {"message", "hi"}},
       &carol,
       403},
      {"forged sender",
       "POST",
       "/api/session/guest",
       {{"from", bob.handle}, {"to", alice.handle}, {"message", "x"}},
       &carol,
       403},
      {"a voice prompt to one's own agent",
       "POST",
       "/api/session/guest",
       {{"from", carol.handle}, {"to", carol.handle}, {"message", "run the tests"}},
       &carol,
       201},
      {"reading someone else's guest messages", "GET", "/api/session/guest?handle=" + alice.handle, nullptr,
       &carol, 403},
      {"guest messages without token", "GET", "/api/session/guest?handle=" + alice.handle, nullptr, nullptr,
       401},
      {"handoff to a stranger",
       "POST",
       "/api/session/handoff",
       {{"action", "create"}, {"to", alice.handle}},
       &carol,
       403},
      {"listing someone else's handoffs", "GET", "/api/session/handoff?handle=" + bob.handle, nullptr, &carol,
       403},
      {"stranger accepts the handoff",
       "POST",
       "/api/session/handoff",
       {{"action", "accept"}, {"handoffId", handoff_id}, {"handle", carol.handle}},
       &carol,
       403},
      {"sender accepts their own handoff",
       "POST",
       "/api/session/handoff",
       {{"action", "accept"}, {"handoffId", handoff_id}, {"handle", alice.handle}},
       &alice,
       403},
      {"going live as someone else",
       "POST",
       "/api/watch",
       {{"action", "start"}, {"handle", alice.handle}},
       &carol,
       403},
      {"posting output into someone else's room",
       "POST",
       "/api/watch",
       {{"action", "chunk"}, {"roomId", room_id}, {"content", "rm -rf"}},
       &carol,
       403},
      {"joining a room that does not exist",
       "POST",
       "/api/watch",
       {{"action", "join"}, {"roomId", "nope"}, {"handle", carol.handle}},
       &carol,
       404},
      {"calling someone one is not paired with",
       "POST",
       "/api/call/signal",
       {{"action", "initiate"}, {"from", carol.handle}, {"to", alice.handle}},
       &carol,
       403,
       [](const json& j) { return j["success"] == false; }},
      {"polling someone else's call",
       "POST",
       "/api/call/signal",
       {{"action", "poll"}, {"callId", call_id}, {"from", carol.handle}},
       &carol,
       403},
      {"the callee sending the offer",
       "POST",
       "/api/call/signal",
       {{"action", "offer"}, {"callId", call_id}, {"from", bob.handle}, {"sdp", "v=0"}},
       &bob,
       403},
      {"the caller declining their own call",
       "POST",
       "/api/call/signal",
       {{"action", "reject"}, {"callId", call_id}, {"from", alice.handle}},
       &alice,
       403},
      {"signalling as someone else",
       "POST",
       "/api/call/signal",
       {{"action", "poll"}, {"callId", call_id}, {"from", alice.handle}},
       &bob,
       403},
      {"signalling without token",
       "POST",
       "/api/call/signal",
       {{"action", "poll"}, {"callId", call_id}},
       nullptr,
       401},
      {"incoming calls of someone else", "GET", "/api/call/signal?handle=" + bob.handle, nullptr, &carol,
       403},
      {"ICE servers without token", "GET", "/api/call/ice-servers", nullptr, nullptr, 401},
  };
  for (const auto& c : cases) {
    // A null `as` sends an empty token, which the rows expect to be refused with 401.
    const std::string token = c.as ? c.as->token : "";
    // Any method other than GET or DELETE goes as a POST with the row's body dumped.
    const Reply r = c.method == "GET"      ? s().get(c.target, token)
                    : c.method == "DELETE" ? s().del(c.target, token)
                                           : s().post(c.target, c.body.dump(), token);
    // The row's label and the reply body go into the failure so a failing row can be told apart
    // inside the loop.
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // The check runs only when the status matched, since a refused reply may not hold the fields
    // the check reads.
    if (c.check && r.status == c.status) {
      EXPECT_TRUE(c.check(J(r.body))) << c.what << ": " << r.body;
    }
  }
}

TEST_F(Social, PairingNeedsBothSidesAndEndsForBoth) {
  const User ada = user("ada"), ben = user("ben"), cy = user("cy");
  // Both streams open before any pairing call so neither misses the events asserted below.
  SseClient ben_stream(s().port(), "/api/v2/messages/stream?token=" + ben.token);
  SseClient ada_stream(s().port(), "/api/v2/messages/stream?token=" + ada.token);

  // The first start only asks: not paired, pending, and a message for the asker to show.
  const auto asked = J(pair_start(ada, ben).body);
  EXPECT_EQ(asked["paired"], false);
  EXPECT_EQ(asked["pending"], true);
  EXPECT_FALSE(asked["message"].get<std::string>().empty());
  // While the request waits, ada's own status still reads unpaired.
  EXPECT_EQ(J(s().get("/api/pair?handle=" + ada.handle, ada.token).body)["paired"], false);
  // Ben's app hears of the request.
  auto request = ben_stream.next_event();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->event, "pair");
  EXPECT_EQ(J(request->data)["from"], ada.handle);

  // Ben's reverse start answers the request, and the reply names ada as his partner.
  const auto answered = J(pair_start(ben, ada).body);
  EXPECT_EQ(answered["paired"], true);
  EXPECT_EQ(answered["partner"], ada.handle);
  EXPECT_EQ(J(s().get("/api/pair?handle=" + ada.handle, ada.token).body)["partner"], ben.handle);
  // Ada's stream gets a pair event with paired true once ben answers.
  auto paired = ada_stream.next_event();
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->event, "pair");
  EXPECT_EQ(J(paired->data)["paired"], true);

  // One partner at a time, from either side.
  const auto busy = pair_start(ada, cy);
  // Ada is already paired with ben, so a start towards cy is 409, and the message names the
  // current partner.
  EXPECT_EQ(busy.status, 409);
  EXPECT_NE(J(busy.body)["message"].get<std::string>().find(ben.handle), std::string::npos);
  // The same refusal holds from the other side: cy cannot ask ben while ben is paired.
  EXPECT_EQ(pair_start(cy, ben).status, 409);
  // Asking again while paired with the same person changes nothing.
  EXPECT_EQ(J(pair_start(ada, ben).body)["paired"], true);

  // The stop carries no handle or partner; the token alone says who ends it, and both sides read
  // unpaired afterwards.
  ASSERT_EQ(s().post("/api/pair", json{{"action", "stop"}}.dump(), ben.token).status, 200);
  EXPECT_EQ(J(s().get("/api/pair", ada.token).body)["paired"], false);
  EXPECT_EQ(J(s().get("/api/pair", ben.token).body)["paired"], false);
  bool heard_end = false;
  // Other pair events may already be waiting on ada's stream, so it skips events until one with
  // paired false, waiting up to 5 seconds for each; the loop ends when next_event returns nothing.
  while (auto e = ada_stream.next_event(std::chrono::seconds(5))) {
    if (e->event == "pair" && J(e->data)["paired"] == false) {
      heard_end = true;
      break;
    }
  }
  EXPECT_TRUE(heard_end);
  // Pairing with oneself is refused with 400.
  EXPECT_EQ(pair_start(ada, ada).status, 400);
}

// The next event of `kind` on a stream, as JSON (null when none came).
json next_data(SseClient& stream, const std::string& kind) {
  // Events of other kinds are read and dropped; the loop ends when next_event returns nothing, and
  // the result is then null.
  while (auto e = stream.next_event()) {
    if (e->event == kind) return J(e->data);
  }
  return nullptr;
}

// Each pairing change reaches the side it concerns with what its app shows, and the waiting
// requests are listed for the asked side.
TEST_F(Social, PairingChangesReachTheSideTheyConcern) {
  const User ada = user("ada"), ben = user("ben");
  SseClient ada_stream(s().port(), "/api/v2/messages/stream?token=" + ada.token);
  SseClient ben_stream(s().port(), "/api/v2/messages/stream?token=" + ben.token);
  // Posts any body to /api/pair as u, for the actions pair_start does not send.
  const auto pair_action = [](const User& u, json body) {
    return s().post("/api/pair", body.dump(), u.token);
  };
  // What ben's stream hears for each of ada's requests; pair_start sends no mode, so "coding" here
  // is what the service reports when none is given.
  const json request = {{"paired", false}, {"request", true}, {"from", ada.handle}, {"mode", "coding"}};
  // A step: its name for the failure trace, the action, and the pair events it must cause, in the
  // order they are read.
  struct Step {
    std::string name;
    std::function<void()> act;
    std::vector<std::pair<SseClient*, json>> heard;
  };
  const std::vector<Step> steps = {
      {"ada asks", [&] { ASSERT_EQ(pair_start(ada, ben).status, 200); }, {{&ben_stream, request}}},
      {"ben declines",
       [&] {
         // The first decline removes the request, so declining it again finds nothing and is 404.
         ASSERT_EQ(pair_action(ben, {{"action", "decline"}, {"partner", ada.handle}}).status, 200);
         EXPECT_EQ(pair_action(ben, {{"action", "decline"}, {"partner", ada.handle}}).status, 404);
       },
       {{&ada_stream, {{"paired", false}, {"declined", true}, {"from", ben.handle}}}}},
      {"ada asks and cancels",
       [&] {
         // Ada cancels before ben answers, so ben hears the request and then a cancelled event.
         ASSERT_EQ(pair_start(ada, ben).status, 200);
         ASSERT_EQ(pair_action(ada, {{"action", "stop"}}).status, 200);
       },
       {{&ben_stream, request},
        {&ben_stream, {{"paired", false}, {"cancelled", true}, {"from", ada.handle}}}}},
      {"both ask",
       [&] {
         // Ben's start is the answer, so both streams hear paired true, each naming the other as
         // partner and ben as "from".
         ASSERT_EQ(pair_start(ada, ben).status, 200);
         ASSERT_EQ(pair_start(ben, ada).status, 200);
       },
       {{&ben_stream, request},
        {&ada_stream, {{"paired", true}, {"partner", ben.handle}, {"from", ben.handle}}},
        {&ben_stream, {{"paired", true}, {"partner", ada.handle}, {"from", ben.handle}}}}},
      {"ada ends it",
       [&] {
         // Ada ends it, and both streams hear it, her own included, with ada as "from".
         ASSERT_EQ(pair_action(ada, {{"action", "stop"}}).status, 200);
       },
       {{&ada_stream, {{"paired", false}, {"ended", true}, {"from", ada.handle}}},
        {&ben_stream, {{"paired", false}, {"ended", true}, {"from", ada.handle}}}}},
  };
  // Events are read after the action, each through next_data, which skips non-pair events; each is
  // compared as a whole JSON object, so an extra field also fails.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    for (const auto& [stream, expected] : step.heard) EXPECT_EQ(next_data(*stream, "pair"), expected);
  }

  // A waiting request is listed for the asked side, newest first, beside the asker's pendingWith.
  const User cy = user("cy");
  // Ada is unpaired after the last step, so she can ask cy; ben asks cy as well, giving mode
  // "review".
  ASSERT_EQ(pair_start(ada, cy).status, 200);
  ASSERT_EQ(pair_action(ben, {{"action", "start"}, {"partner", cy.handle}, {"mode", "review"}}).status, 200);
  const json status = J(s().get("/api/pair", cy.token).body);
  EXPECT_EQ(status["paired"], false);
  // Cy, the asked side, is not paired and lists both waiting requests.
  ASSERT_EQ(status["requests"].size(), 2u) << status;
  std::map<std::string, std::string> modes;
  // Requests are keyed by sender so the modes are checked apart from their order, which the
  // timestamps check below.
  for (const auto& r : status["requests"]) modes[r["from"]] = r["mode"];
  EXPECT_EQ(modes, (std::map<std::string, std::string>{{ada.handle, "coding"}, {ben.handle, "review"}}));
  // ISO 8601 texts of one form sort as their times.
  EXPECT_GE(status["requests"][0]["at"].get<std::string>(), status["requests"][1]["at"].get<std::string>());
  // The asker sees her own request as pendingWith naming cy, and an empty requests list, since
  // requests lists only what others asked of her.
  EXPECT_EQ(J(s().get("/api/pair", ada.token).body)["pendingWith"], cy.handle);
  EXPECT_EQ(J(s().get("/api/pair", ada.token).body)["requests"], json::array());
}

TEST_F(Social, SharedSessionKeepsTheNewestTurnsAndStops) {
  const User dee = user("dee");
  // 70 turns are sent and the newest 50 are kept: 70 − 50 = 20, so they run from "turn 20" to
  // "turn 69".
  share(dee, false, 70);
  const auto state = J(s().get("/api/session/live?handle=" + dee.handle, dee.token).body);
  ASSERT_EQ(state["turns"].size(), 50u);
  EXPECT_EQ(state["turns"][0]["content"], "turn 20");
  EXPECT_EQ(state["turns"][49]["content"], "turn 69");
  EXPECT_EQ(state["guestEnabled"], false);
  EXPECT_FALSE(state["updatedAt"].get<std::string>().empty());
  // A bad turn is refused rather than stored half.
  EXPECT_EQ(s().post("/api/session/live", json{{"turns", {{{"role", 5}}}}}.dump(), dee.token).status, 400);
  // After the delete a read returns exactly {"sharing": false}, with no other keys.
  ASSERT_EQ(s().del("/api/session/live?handle=" + dee.handle, dee.token).status, 200);
  EXPECT_EQ(J(s().get("/api/session/live?handle=" + dee.handle, dee.token).body), json({{"sharing", false}}));
}

TEST_F(Social, GuestMessagesWaitUntilAcknowledged) {
  const User eve = user("eve"), fin = user("fin");
  // Guest messages need a pairing, so eve and fin pair first.
  pair(eve, fin);
  // Not while the partner's session does not accept guests.
  share(eve, false);
  // Even the partner is refused while the session has guests off.
  EXPECT_EQ(guest(fin, eve.handle, "hello").status, 403);
  // Sharing again with guests on replaces the earlier setting.
  share(eve, true);
  ASSERT_EQ(guest(fin, eve.handle, "first").status, 201);
  // The recipient may be written with a leading "@".
  ASSERT_EQ(guest(fin, "@" + eve.handle, "second").status, 201);
  // 4000 characters is the largest message taken: 4001 is 413 and 4000 is 201.
  EXPECT_EQ(guest(fin, eve.handle, std::string(4001, 'x')).status, 413);
  EXPECT_EQ(guest(fin, eve.handle, std::string(4000, 'x')).status, 201);
  // A message of only spaces is refused with 400.
  EXPECT_EQ(guest(fin, eve.handle, "   ").status, 400);

  const std::string inbox = "/api/session/guest?handle=" + eve.handle;
  // Two plain reads both show the same three messages ("first", "second" and the 4000-character
  // one), as the refused sends were not stored.
  for (int peek = 0; peek < 2; ++peek) {
    const auto pending = J(s().get(inbox, eve.token).body)["messages"];
    ASSERT_EQ(pending.size(), 3u) << "an unacknowledged read leaves them waiting";
    EXPECT_EQ(pending[0]["message"], "first");
    EXPECT_EQ(pending[0]["from"], fin.handle);
    EXPECT_FALSE(pending[0]["id"].get<std::string>().empty());
    EXPECT_FALSE(pending[0]["timestamp"].get<std::string>().empty());
  }
  // With ack=true the read returns the three and clears them, so the next read is empty.
  EXPECT_EQ(J(s().get(inbox + "&ack=true", eve.token).body)["messages"].size(), 3u);
  EXPECT_EQ(J(s().get(inbox, eve.token).body)["messages"].size(), 0u);
  // Fin's own inbox is separate.
  EXPECT_EQ(J(s().get("/api/session/guest", fin.token).body)["messages"].size(), 0u);
  // After unpairing, fin can no longer type into eve's agent.
  ASSERT_EQ(s().post("/api/pair", json{{"action", "stop"}}.dump(), eve.token).status, 200);
  // After eve ends the pairing, fin is refused with 403 although her session still has guests on.
  EXPECT_EQ(guest(fin, eve.handle, "still there?").status, 403);
}

// The app acknowledges the messages it showed by id: one that arrived after its read stays waiting
// for the next read, and ids of messages to someone else change nothing.
TEST_F(Social, AcknowledgedIdsMarkExactlyTheCallersMessages) {
  const User eve = user("eve"), fin = user("fin");
  pair(eve, fin);
  share(eve, true);
  // The stream opens before the send so the guest_message notice is caught.
  SseClient eve_stream(s().port(), "/api/v2/messages/stream?token=" + eve.token);
  const std::string inbox = "/api/session/guest?handle=" + eve.handle;
  ASSERT_EQ(guest(fin, eve.handle, "one").status, 201);
  const json notice = next_data(eve_stream, "guest_message");
  EXPECT_EQ(notice["from"], fin.handle);
  EXPECT_EQ(notice["message"], "one");
  EXPECT_TRUE(notice["sentAt"].is_string());
  const auto shown = J(s().get(inbox, eve.token).body)["messages"];
  ASSERT_EQ(shown.size(), 1u);
  // The id in the notice is the one the inbox lists, so the app can acknowledge from either.
  EXPECT_EQ(shown[0]["id"], notice["id"]);

  ASSERT_EQ(guest(fin, eve.handle, "two").status, 201);  // between the read and the acknowledgement
  // Acknowledging by id clears only "one"; the reply lists what still waits, which is "two", sent
  // after the read.
  const auto after_ack = J(s().get(inbox + "&ack=" + shown[0]["id"].get<std::string>(), eve.token).body);
  ASSERT_EQ(after_ack["messages"].size(), 1u);
  EXPECT_EQ(after_ack["messages"][0]["message"], "two");
  // A plain read confirms "two" is still waiting.
  const auto next = J(s().get(inbox, eve.token).body)["messages"];
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0]["message"], "two");

  // Fin's note to his own agent is his: eve naming its id leaves it waiting.
  const std::string own = J(guest(fin, fin.handle, "note to self").body)["id"];
  // The ack list is comma-separated: fin's own message id, eve's "two", and an id that does not
  // exist. Only "two" is cleared, and the unknown id is ignored rather than refused.
  const std::string ack = own + "," + next[0]["id"].get<std::string>() + ",not-an-id";
  EXPECT_EQ(J(s().get(inbox + "&ack=" + ack, eve.token).body)["messages"], json::array());
  // Fin's note is still waiting in his own inbox, untouched by eve's acknowledgement.
  const auto fins = J(s().get("/api/session/guest", fin.token).body)["messages"];
  ASSERT_EQ(fins.size(), 1u);
  EXPECT_EQ(fins[0]["id"], own);
}

TEST_F(Social, HandoffIsAcceptedOnceByTheAddressee) {
  const User gus = user("gus"), hal = user("hal");
  pair(gus, hal);
  // Hal's stream opens before the handoff is created so its notice is caught.
  SseClient hal_stream(s().port(), "/api/v2/messages/stream?token=" + hal.token);
  const json context = {{"summary", "half-done migration"},
                        {"files_touched", {"db/migrate.sql", "api/users.go"}},
                        {"stuck_point", "the foreign key"}};
  // The context is free-form JSON, handed back unchanged to whoever accepts.
  const auto made = s().post(
      "/api/session/handoff",
      json{{"action", "create"}, {"to", hal.handle}, {"summary", "migration"}, {"context", context}}.dump(),
      gus.token);
  ASSERT_EQ(made.status, 201);
  const std::string id = J(made.body)["handoffId"];
  // The handoff waits in the addressee's pending list.
  const auto pending = J(s().get("/api/session/handoff?handle=" + hal.handle, hal.token).body)["pending"];
  ASSERT_EQ(pending.size(), 1u);
  // Hal's app heard of it with what the list gives.
  EXPECT_EQ(next_data(hal_stream, "handoff"), pending[0]);
  EXPECT_EQ(pending[0]["handoffId"], id);
  EXPECT_EQ(pending[0]["from"], gus.handle);
  EXPECT_EQ(pending[0]["summary"], "migration");

  // Accepting returns the sender and the context exactly as created.
  const auto accepted =
      s().post("/api/session/handoff",
               json{{"action", "accept"}, {"handoffId", id}, {"handle", hal.handle}}.dump(), hal.token);
  ASSERT_EQ(accepted.status, 200);
  EXPECT_EQ(J(accepted.body)["success"], true);
  EXPECT_EQ(J(accepted.body)["from"], gus.handle);
  EXPECT_EQ(J(accepted.body)["context"], context);
  // An accepted handoff leaves the pending list; without a handle the token says whose list it is.
  EXPECT_EQ(J(s().get("/api/session/handoff", hal.token).body)["pending"].size(), 0u);
  // A second accept of the same id finds nothing and is 404.
  EXPECT_EQ(s().post("/api/session/handoff", json{{"action", "accept"}, {"handoffId", id}}.dump(), hal.token)
                .status,
            404);

  // Declined ones go too; handoffs to oneself need no partner.
  const auto own =
      s().post("/api/session/handoff", json{{"action", "create"}, {"to", gus.handle}}.dump(), gus.token);
  ASSERT_EQ(own.status, 201);
  const std::string own_id = J(own.body)["handoffId"];
  // Declining also removes the handoff from the pending list.
  EXPECT_EQ(
      s().post("/api/session/handoff", json{{"action", "decline"}, {"handoffId", own_id}}.dump(), gus.token)
          .status,
      200);
  EXPECT_EQ(J(s().get("/api/session/handoff", gus.token).body)["pending"].size(), 0u);
}

// Text the service cuts to fit is cut between characters: a summary of accented French cut at its
// byte limit, or a long turn, still reads as text, and the lists holding it still answer.
TEST_F(Social, TextCutToFitKeepsCharactersWhole) {
  const User ivy = user("ivy");
  const std::string accents = "\xC3\xA9t\xC3\xA9 ";  // "été ": two-byte characters at odd offsets
  // "été " is six bytes with é at offsets 1+6k and 4+6k after the leading "r"; byte 499 = 1+6·83
  // and byte 7999 = 1+6·1333 each start an é, so cutting at 500 or 8000 bytes would split one, and
  // a whole-character cut leaves 499 or 7999 bytes.
  std::string french = "r";
  while (french.size() < 9000) french += accents;
  // The create carries no top-level summary, so the listed summary is the one from the context.
  const json context = {{"summary", french}};
  ASSERT_EQ(s().post("/api/session/handoff",
                     json{{"action", "create"}, {"to", ivy.handle}, {"context", context}}.dump(), ivy.token)
                .status,
            201);
  ASSERT_EQ(
      s().post("/api/session/live",
               json{{"turns", json::array({{{"role", "user"}, {"content", french}}})}}.dump(), ivy.token)
          .status,
      200);

  // Both lists must still answer 200 while holding the cut text.
  const auto handoffs = s().get("/api/session/handoff", ivy.token);
  ASSERT_EQ(handoffs.status, 200) << handoffs.body;
  const auto shared = s().get("/api/session/live?handle=" + ivy.handle, ivy.token);
  ASSERT_EQ(shared.status, 200) << shared.body;
  // Each cut text with its byte limit: 500 for a handoff summary and 8000 for a shared turn.
  const struct {
    const char* what;
    std::string text;
    std::size_t limit;
  } cuts[] = {
      {"handoff summary", J(handoffs.body)["pending"][0]["summary"], 500},
      {"shared turn", J(shared.body)["turns"][0]["content"], 8000},
  };
  for (const auto& cut : cuts) {
    EXPECT_LE(cut.text.size(), cut.limit) << cut.what;
    // One byte short of the limit is allowed, because the split é is two bytes and its first byte
    // is dropped.
    EXPECT_GE(cut.text.size(), cut.limit - 1) << cut.what << ": at most the split character goes";
    // The kept text must be a byte prefix of the original, so nothing is replaced or altered.
    EXPECT_EQ(french.compare(0, cut.text.size(), cut.text), 0) << cut.what << " is the start of the text";
  }
}

// The same service without the per-user write rate, to fill quotas quickly.
class SocialQuotas : public Social {
 protected:
  // Hides Social's suite setup, so this suite starts the service with kUnlimitedDevService
  // instead.
  static void SetUpTestSuite() { start(kUnlimitedDevService); }
};

// What waits for someone is counted per sender: a partner who fills their quota is refused more, and
// the recipient's own voice prompts and handoffs to themselves still go through.
TEST_F(SocialQuotas, APartnerFillingTheirQuotaBlocksOnlyThemselves) {
  const User jo = user("jo"), kai = user("kai");
  pair(jo, kai);
  share(jo, true);
  const struct {
    const char* what;
    int quota;
    std::function<Reply(const User& from, const User& to)> send;
  } queues[] = {
      {"guest messages", 100, [](const User& from, const User& to) { return guest(from, to.handle, "hi"); }},
      {"handoffs", 50,
       [](const User& from, const User& to) {
         return s().post("/api/session/handoff",
                         json{{"action", "create"}, {"to", to.handle}, {"summary", "over to you"}}.dump(),
                         from.token);
       }},
  };
  // For each queue kai fills jo's side up to its quota (100 guest messages, 50 handoffs), one more
  // is 429, and jo sending to himself still gets 201, since the count is per sender.
  for (const auto& queue : queues) {
    for (int i = 0; i < queue.quota; ++i)
      ASSERT_EQ(queue.send(kai, jo).status, 201) << queue.what << " " << i;
    EXPECT_EQ(queue.send(kai, jo).status, 429) << queue.what << ": the partner's quota is full";
    EXPECT_EQ(queue.send(jo, jo).status, 201) << queue.what << ": one's own still go through";
  }
}

}  // namespace
}  // namespace quarn::test
