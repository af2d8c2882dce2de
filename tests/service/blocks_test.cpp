// Blocking over real HTTP: the caller's own list and its refusals, and each family refusing what would
// cross a block, either way, with the answer it gives for someone who is not there, until the block
// is lifted. The presence list hides the two from each other while everyone else keeps the shared
// answer.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/service/suite.h"

namespace quarn::test {
namespace {

using nlohmann::json;

class Blocks : public SharedServiceSuite {
 protected:
  // SetUpTestSuite is gtest's once-per-suite hook, so every test in Blocks runs against the same
  // started service and makes its own users with user().
  static void SetUpTestSuite() { start(kUnlimitedDevService); }

  // The reply to a block carries the caller's resulting list under "blocks", which
  // TheCallersOwnListAndItsRefusals reads straight from it.
  static Reply block(const User& by, const std::string& handle) {
    return s().post("/api/blocks", json{{"handle", handle}}.dump(), by.token);
  }
  // The handle goes into the query string as given, with no escaping, so a caller can pass an
  // already-encoded value such as "a%20b".
  static Reply unblock(const User& by, const std::string& handle) {
    return s().del("/api/blocks?handle=" + handle, by.token);
  }
  static json blocks_of(const User& u) { return J(s().get("/api/blocks", u.token).body)["blocks"]; }
  // One start from each side completes a pairing: the first leaves a request pending and the
  // matching start from the other side answers "paired": true, as pair() relies on.
  static Reply pair_start(const User& from, const User& to) {
    return s().post("/api/pair", json{{"partner", to.handle}, {"action", "start"}}.dump(), from.token);
  }
  // A failed ASSERT here returns only from this helper, not from the calling test, which then
  // carries on unpaired.
  static void pair(const User& a, const User& b) {
    ASSERT_EQ(pair_start(a, b).status, 200);
    ASSERT_EQ(J(pair_start(b, a).body)["paired"], true);
  }
  static json pair_status(const User& u) { return J(s().get("/api/pair", u.token).body); }
  // A one-turn live session with guestEnabled set, so the guest-message and live-session-read
  // cases have a shared session to aim at.
  static void share(const User& u) {
    const json body = {{"turns", json::array({{{"role", "user"}, {"content", "hello"}}})},
                       {"project", "api"},
                       {"guestEnabled", true}};
    ASSERT_EQ(s().post("/api/session/live", body.dump(), u.token).status, 200);
  }
  // On success the reply body carries "callId", which BlockingEndsWhatJoinsTheTwoAndNothingElse
  // uses to poll the call afterwards.
  static Reply call(const User& from, const User& to) {
    return s().post("/api/call/signal", json{{"action", "initiate"}, {"to", to.handle}}.dump(), from.token);
  }
  // A user counts as listed whether they sit under "active" or "away".
  static bool lists(const json& presence, const std::string& handle) {
    for (const char* key : {"active", "away"}) {
      for (const auto& e : presence[key])
        if (e["handle"] == handle) return true;
    }
    return false;
  }
};

TEST_F(Blocks, TheCallersOwnListAndItsRefusals) {
  const User ann = user("ann"), ben = user("ben"), cat = user("cat");
  // With no token the list is refused with 401, before any handle is looked at.
  ASSERT_EQ(s().get("/api/blocks").status, 401);
  // A user with no blocks gets an empty array, not null or a missing key.
  EXPECT_EQ(blocks_of(ann), json::array());

  // Added twice, listed once; sorted whatever the order of adding.
  ASSERT_EQ(block(ann, cat.handle).status, 200);
  const auto twice = block(ann, ben.handle);
  ASSERT_EQ(twice.status, 200);
  // A leading "@" names the same user, so this second block of ben adds nothing and still answers
  // 200.
  const auto again = block(ann, "@" + ben.handle);
  ASSERT_EQ(again.status, 200);
  // The expectation is ordered by comparing the two handles themselves, so it holds whatever
  // handles user() returned.
  const json sorted = ben.handle < cat.handle ? json{ben.handle, cat.handle} : json{cat.handle, ben.handle};
  EXPECT_EQ(J(again.body)["blocks"], sorted);

  // Each refusal pairs a request body with the exact error text that must come back with status
  // 400; `what` labels any failure.
  struct Refusal {
    const char* what;
    json body;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {"oneself", {{"handle", ann.handle}}, "you cannot block yourself"},
      {"someone never signed in", {{"handle", "nobody-here-xyz"}}, "@nobody-here-xyz is not on /quarn"},
      {"not a handle", {{"handle", "a b/c"}}, "handle must be a handle"},
      {"no handle", json::object(), "handle is required"},
      {"a number", {{"handle", 7}}, "handle must be a handle"},
  };
  for (const auto& r : refusals) {
    const auto reply = s().post("/api/blocks", r.body.dump(), ann.token);
    EXPECT_EQ(reply.status, 400) << r.what;
    EXPECT_EQ(J(reply.body)["error"], r.error) << r.what;
  }
  // "a%20b" reaches the service as a handle containing a space, which the unblock path refuses
  // just as blocking does.
  EXPECT_EQ(unblock(ann, "a%20b").status, 400);

  // The block is ann's alone: ben neither sees it nor lifts it.
  EXPECT_EQ(blocks_of(ben), json::array());
  // Lifting a block that ben never made still answers 200 and leaves ann's list as it was.
  ASSERT_EQ(unblock(ben, ann.handle).status, 200);
  EXPECT_EQ(blocks_of(ann), sorted);

  // Lifting is idempotent too.
  ASSERT_EQ(unblock(ann, ben.handle).status, 200);
  const auto lifted = unblock(ann, ben.handle);
  ASSERT_EQ(lifted.status, 200);
  // Once ben's block is lifted only cat is left, and repeating the same lift answers 200 with that
  // list unchanged.
  EXPECT_EQ(J(lifted.body)["blocks"], json{cat.handle});
}

TEST_F(Blocks, AListHasACap) {
  const User many = user("many");
  std::vector<User> others;
  // 1001 users, so that others[1000] is the first one past the cap of 1000.
  for (int i = 0; i < 1001; ++i) others.push_back(user("blocked"));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(block(many, others[i].handle).status, 200) << i;
  const auto beyond = block(many, others[1000].handle);
  EXPECT_EQ(beyond.status, 400);
  EXPECT_EQ(J(beyond.body)["error"], "you can block at most 1000 people");
  // Blocking someone already on the full list answers 200, because it adds no entry.
  EXPECT_EQ(block(many, others[0].handle).status, 200) << "one already blocked is no new block";
}

// Each family, both ways: refused while either blocks the other, with the answer the family gives
// for someone who is not there (or not paired), and working again once the block is lifted.
TEST_F(Blocks, EveryFamilyRefusesBothWaysUntilLifted) {
  const User ann = user("ann"), ben = user("ben");
  // The answers given about this handle are what a blocked user must be indistinguishable from, in
  // the message and live-session-read cases.
  const std::string gone = unique_handle("gone");  // never signed in

  // attempt performs the action from one user to the other; refused judges the reply while
  // blocked; works judges it after the block is lifted and the two are paired.
  struct Case {
    const char* what;
    std::function<Reply(const User& from, const User& to)> attempt;
    // The refusal, given what the same attempt to someone gone (or never paired) answers.
    std::function<bool(const Reply& blocked, const User& from, const User& to)> refused;
    std::function<bool(const Reply&)> works;
  };
  const std::vector<Case> cases = {
      {"message",
       [](const User& from, const User& to) {
         return s().post("/api/messages", json{{"to", to.handle}, {"body", "hi"}}.dump(), from.token);
       },
       [&](const Reply& r, const User& from, const User& to) {
         const auto stranger =
             s().post("/api/messages", json{{"to", gone}, {"body", "hi"}}.dump(), from.token);
         return r.status == 404 && stranger.status == 404 &&
                J(r.body)["error"] == "@" + to.handle + " is not on /quarn";
       },
       [](const Reply& r) { return r.status == 201; }},
      {"pair request", [](const User& from, const User& to) { return pair_start(from, to); },
       [](const Reply& r, const User& from, const User& to) {
         const json asked = pair_status(to);
         return r.status == 200 && J(r.body)["pending"] == true && asked["paired"] == false &&
                asked["requests"].empty() && pair_status(from)["paired"] == false;
       },
       [](const Reply& r) { return r.status == 200 && J(r.body)["paired"] == true; }},
      {"call", [](const User& from, const User& to) { return call(from, to); },
       [](const Reply& r, const User&, const User& to) {
         // This is the same 403 text that a caller gets for anyone they are not paired with.
         return r.status == 403 &&
                J(r.body)["error"] == "Couldn't reach @" + to.handle + ": pair with them to call.";
       },
       [](const Reply& r) { return r.status == 200; }},
      {"guest message",
       [](const User& from, const User& to) {
         return s().post("/api/session/guest", json{{"to", to.handle}, {"message", "hi"}}.dump(), from.token);
       },
       [](const Reply& r, const User&, const User&) {
         return r.status == 403 &&
                J(r.body)["error"] == "you can only type into your pairing partner's shared session";
       },
       [](const Reply& r) { return r.status == 201; }},
      {"handoff",
       [](const User& from, const User& to) {
         return s().post("/api/session/handoff",
                         json{{"action", "create"}, {"to", to.handle}, {"summary", "over to you"}}.dump(),
                         from.token);
       },
       [](const Reply& r, const User&, const User&) {
         return r.status == 403 && J(r.body)["error"] == "handoffs go to your pairing partner or to yourself";
       },
       [](const Reply& r) { return r.status == 201; }},
      {"live session read",
       [](const User& from, const User& to) {
         return s().get("/api/session/live?handle=" + to.handle, from.token);
       },
       [&](const Reply& r, const User& from, const User&) {
         const auto stranger = s().get("/api/session/live?handle=" + gone, from.token);
         return r.status == 200 && r.body == stranger.body && J(r.body) == json{{"sharing", false}};
       },
       [](const Reply& r) { return r.status == 200 && J(r.body)["restricted"] == false; }},
  };

  // Each case is tried both from the blocked user toward the blocker (ben to ann) and the other
  // way, since either direction must be refused.
  const std::vector<std::pair<const User*, const User*>> directions = {{&ben, &ann}, {&ann, &ben}};
  ASSERT_EQ(block(ann, ben.handle).status, 200);
  // Sharing happens after the block, so a refused live-session read cannot come from there being
  // nothing shared.
  share(ann);
  share(ben);
  for (const auto& c : cases) {
    for (const auto& [from, to] : directions) {
      const auto reply = c.attempt(*from, *to);
      EXPECT_TRUE(c.refused(reply, *from, *to))
          << c.what << " from " << from->handle << " while blocked: " << reply.status << " " << reply.body;
    }
  }

  ASSERT_EQ(unblock(ann, ben.handle).status, 200);
  // Pairing is needed here because the call, guest message and handoff cases only work between
  // partners.
  pair(ann, ben);
  share(ann);
  share(ben);
  for (const auto& c : cases) {
    for (const auto& [from, to] : directions) {
      const auto reply = c.attempt(*from, *to);
      EXPECT_TRUE(c.works(reply)) << c.what << " from " << from->handle
                                  << " after the block was lifted: " << reply.status << " " << reply.body;
    }
  }

  // The history from before a block stays readable by both while it lasts.
  ASSERT_EQ(block(ben, ann.handle).status, 200);
  const json thread = J(s().get("/api/messages?with=" + ben.handle, ann.token).body);
  EXPECT_FALSE(thread["messages"].empty());
}

TEST_F(Blocks, BlockingEndsWhatJoinsTheTwoAndNothingElse) {
  const User ann = user("ann"), ben = user("ben");
  pair(ann, ben);
  // Ben rings ann while the two are paired, so the block has both a pairing and a live call to
  // end.
  const auto ringing = call(ben, ann);
  ASSERT_EQ(ringing.status, 200);
  const std::string call_id = J(ringing.body)["callId"];
  ASSERT_EQ(block(ann, ben.handle).status, 200);
  EXPECT_EQ(pair_status(ann)["paired"], false);
  EXPECT_EQ(pair_status(ben)["paired"], false);
  // Ann polls by callId after blocking and must see the call "ended".
  const auto polled =
      s().post("/api/call/signal", json{{"action", "poll"}, {"callId", call_id}}.dump(), ann.token);
  EXPECT_EQ(J(polled.body)["status"], "ended") << polled.body;

  // A waiting request between the two ends, whichever side blocks; the blocker's request to someone
  // else stays.
  for (const bool asker_blocks : {true, false}) {
    // Each round uses fresh users, so the run where the asked user blocks does not inherit
    // requests from the run where the asker blocks.
    const User asker = user("asker"), asked = user("asked"), other = user("other");
    ASSERT_EQ(pair_start(asker, asked).status, 200);
    ASSERT_EQ(pair_status(asked)["requests"].size(), 1u);
    const User& blocker = asker_blocks ? asker : asked;
    ASSERT_EQ(block(blocker, (asker_blocks ? asked : asker).handle).status, 200);
    EXPECT_TRUE(pair_status(asked)["requests"].empty()) << asker_blocks;
    // The asker's own view loses "pendingWith" once the request between the two is gone.
    EXPECT_FALSE(pair_status(asker).contains("pendingWith")) << asker_blocks;

    ASSERT_EQ(pair_start(blocker, other).status, 200);
    ASSERT_EQ(block(blocker, user("someone").handle).status, 200);
    // Blocking an unrelated user afterwards leaves the blocker's request to other in place, so
    // only requests between the blocked pair are cleared.
    EXPECT_EQ(pair_status(blocker)["pendingWith"], other.handle) << asker_blocks;
  }
}

// Neither sees the other, in the whole list or in what changed; someone else's answer is the one
// shared by every reader not involved in a block.
TEST_F(Blocks, PresenceHidesTheTwoFromEachOther) {
  const User ann = user("ann"), ben = user("ben"), cat = user("cat"), dan = user("dan");
  for (const User* u : {&ann, &ben, &cat, &dan})
    ASSERT_EQ(s().post("/api/presence", json{{"workingOn", "blocks"}}.dump(), u->token).status, 200);
  // The test waits until ann sees ben, then holds that version from before the block for the delta
  // reads below.
  ASSERT_TRUE(eventually([&] { return lists(J(s().get("/api/v2/presence", ann.token).body), ben.handle); }));
  const std::string held = J(s().get("/api/v2/presence", ann.token).body)["version"];

  ASSERT_EQ(block(ann, ben.handle).status, 200);
  for (const auto& [viewer, hidden] : {std::pair{&ann, &ben}, std::pair{&ben, &ann}}) {
    const json full = J(s().get("/api/v2/presence", viewer->token).body);
    EXPECT_FALSE(lists(full, hidden->handle)) << viewer->handle;
    EXPECT_TRUE(lists(full, cat.handle)) << viewer->handle;
    const json changes = J(s().get("/api/v2/presence?since=" + held, viewer->token).body);
    // A version held from before the block gets the whole list back ("full": true), never a delta.
    EXPECT_EQ(changes["full"], true);
    EXPECT_FALSE(lists(changes, hidden->handle)) << viewer->handle;
    // Suggestions leave the hidden user out as well.
    const json suggested = J(s().get("/api/suggestions?limit=20", viewer->token).body);
    for (const auto& sug : suggested["suggestions"]) EXPECT_NE(sug["handle"], hidden->handle);
  }
  // After ben publishes, ann's changes still leave him out.
  ASSERT_EQ(s().post("/api/presence", json{{"workingOn", "still here"}}.dump(), ben.token).status, 200);
  const std::string ann_version = J(s().get("/api/v2/presence", ann.token).body)["version"];
  // A delta since ann's current version still omits ben after he publishes again.
  EXPECT_FALSE(lists(J(s().get("/api/v2/presence?since=" + ann_version, ann.token).body), ben.handle));

  // cat and dan, involved in no block, read the same shared answer, with both in it.
  Reply cats, dans;
  // The two bodies must match exactly, and list ben, which shows cat and dan are served one shared
  // answer with both blocked users in it.
  ASSERT_TRUE(eventually([&] {
    cats = s().get("/api/v2/presence", cat.token);
    dans = s().get("/api/v2/presence", dan.token);
    return cats.body == dans.body && lists(J(cats.body), ben.handle);
  }));
  // Identical etags confirm the two readers got the same cached answer, not two copies that happen
  // to be equal.
  EXPECT_EQ(cats.header("etag"), dans.header("etag"));
  EXPECT_TRUE(lists(J(cats.body), ann.handle));

  // Once lifted, what ann held while blocking gets her the whole list back, ben in it.
  ASSERT_EQ(unblock(ann, ben.handle).status, 200);
  // Ann's version from while the block held now gets her the full list, with ben in it.
  const json back = J(s().get("/api/v2/presence?since=" + ann_version, ann.token).body);
  EXPECT_EQ(back["full"], true);
  EXPECT_TRUE(lists(back, ben.handle));
  const json shared = J(s().get("/api/v2/presence", ann.token).body);
  // Ann's version now equals cat's, so she reads the shared answer again.
  EXPECT_EQ(shared["version"], J(s().get("/api/v2/presence", cat.token).body)["version"]);
}

}  // namespace
}  // namespace quarn::test
