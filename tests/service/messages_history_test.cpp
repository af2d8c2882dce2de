// A conversation's history read page by page, and full-text search over one's own messages, over
// real HTTP (SQLite here, PostgreSQL in the engines stage): no gap and no repeat across pages while
// messages arrive, only the caller's messages found, ranking, and searched text that looks like query
// syntax read as plain words.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/service/suite.h"

namespace quarn::test {
namespace {

using nlohmann::json;

// Percent-encodes each byte except ASCII letters, digits and the four unreserved marks -_.~, so a
// space becomes %20 and a two-byte UTF-8 character becomes two escapes. Only the search query
// passes through here; handles and extra parameters go into the URL raw.
std::string url_encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Taking each byte as unsigned char keeps std::isalnum defined for bytes above 0x7F, which it
    // is not for negative char values.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Four bytes hold '%', two hex digits and the terminating NUL; "%%" in the format writes the
      // literal percent sign.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// One service is shared by every test in the suite, so each test signs in users of its own to keep
// their conversations apart. The helpers are static so the derived suite's SetUpTestSuite can call
// them before any test runs.
class MessageHistory : public SharedServiceSuite {
 protected:
  static void SetUpTestSuite() { start(kUnlimitedDevService); }

  // Sends a message; answers its id.
  static std::string send(const User& from, const User& to, const std::string& body) {
    // Ids come back as strings of digits; the tests compare them with std::stoll to check order.
    const auto r = s().post("/api/messages", json{{"to", to.handle}, {"body", body}}.dump(), from.token);
    EXPECT_EQ(r.status, 201) << r.body;
    return J(r.body)["message"]["id"].get<std::string>();
  }
  // `extra` is appended as is, so it must start with '&'. The partner's handle is not encoded.
  static Reply page(const User& me, const User& with, const std::string& extra = "") {
    return s().get("/api/messages?with=" + with.handle + extra, me.token);
  }
  // Only `q` is encoded here; `extra` is raw and starts with '&'.
  static Reply search(const User& me, const std::string& q, const std::string& extra = "") {
    return s().get("/api/messages/search?q=" + url_encoded(q) + extra, me.token);
  }
  // Keeps the list's order, so callers can compare against an expected order.
  static std::vector<std::string> bodies(const json& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m["body"].get<std::string>());
    return out;
  }
};

// Of the 23 messages, i divisible by 3 (0, 3, …, 21) goes b to a and the rest a to b. At i = 0, 5,
// 10, 15, 20, c also writes to a, giving five messages in another conversation that must never
// show up on a's pages with b.
TEST_F(MessageHistory, PagesBackThroughAConversationWithoutGapOrRepeatWhileMessagesArrive) {
  const auto a = user("page-a"), b = user("page-b"), c = user("page-c");
  std::vector<std::string> sent;
  for (int i = 0; i < 23; ++i) {
    const std::string body = "history " + std::to_string(i);
    send(i % 3 ? a : b, i % 3 ? b : a, body);
    sent.push_back(body);
    if (i % 5 == 0) send(c, a, "another conversation " + std::to_string(i));
  }

  // Each page is prepended, so once the walk reaches the oldest page, seen holds everything in
  // sending order and can equal sent.
  std::vector<std::string> seen;  // newest page first, each page oldest first
  std::string before;
  // Pages of 5, 5, 5, 5 and 3, then an empty page, take six rounds. The bound of ten only stops a
  // walk that never comes back empty.
  for (int pages = 0; pages < 10; ++pages) {
    const auto r = page(a, b, "&limit=5" + (before.empty() ? "" : "&before=" + before));
    ASSERT_EQ(r.status, 200) << r.body;
    const json body = J(r.body);
    EXPECT_EQ(body["with"], b.handle);
    const json& list = body["messages"];
    if (list.empty()) break;
    ASSERT_LE(list.size(), 5u);
    for (std::size_t i = 1; i < list.size(); ++i) {
      EXPECT_LT(std::stoll(list[i - 1]["id"].get<std::string>()),
                std::stoll(list[i]["id"].get<std::string>()));
    }
    auto page_bodies = bodies(list);
    seen.insert(seen.begin(), page_bodies.begin(), page_bodies.end());
    // The cursor is the oldest id on this page. The next request asks for ids below it, so the
    // boundary message is not repeated.
    before = list.front()["id"].get<std::string>();
    // Arrivals go on the newest end, never into the older pages still to be read.
    if (pages == 0) {
      send(b, a, "arrived while paging");
      send(a, b, "arrived as well");
    }
  }
  EXPECT_EQ(seen, sent);

  // The two arrivals are now the newest pair, listed oldest first.
  const auto newest = J(page(a, b, "&limit=2").body)["messages"];
  EXPECT_EQ(bodies(newest), (std::vector<std::string>{"arrived while paging", "arrived as well"}));
  // The other side reads the same conversation; a third person's page of it is theirs alone.
  EXPECT_EQ(J(page(b, a, "&limit=3&before=" + before).body)["messages"].size(), 0u);
  // All 25 messages of the pair fit under the 200 cap; c's five are not among them.
  EXPECT_EQ(J(page(b, a, "&limit=200").body)["messages"].size(), sent.size() + 2);
  // c and b never wrote to each other, so any message on this page is a failure. The huge cursor
  // keeps all ids in range.
  for (const auto& m : J(page(c, b, "&before=999999999").body)["messages"]) ADD_FAILURE() << m.dump();
}

TEST_F(MessageHistory, PageSizeDefaultsToTwoHundredAndIsCappedThere) {
  const auto a = user("cap-a"), b = user("cap-b");
  // 203 messages exceed the cap by three, so the newest page is n3 to n202 and n0 to n2 are left
  // for the next page.
  for (int i = 0; i < 203; ++i) send(a, b, "n" + std::to_string(i));
  // A missing limit defaults to 200, and limits above the cap are cut to 200 rather than refused.
  for (const std::string& extra : std::vector<std::string>{"", "&limit=200", "&limit=201", "&limit=100000"}) {
    const auto list = J(page(b, a, extra).body)["messages"];
    ASSERT_EQ(list.size(), 200u) << extra;
    EXPECT_EQ(list.front()["body"], "n3") << extra;
    EXPECT_EQ(list.back()["body"], "n202") << extra;
  }
  // The cursor is the id of n3, the oldest on the default page, so the remainder is exactly the
  // first three.
  const auto rest =
      J(page(b, a, "&before=" + J(page(b, a).body)["messages"][0]["id"].get<std::string>()).body);
  EXPECT_EQ(bodies(rest["messages"]), (std::vector<std::string>{"n0", "n1", "n2"}));
}

TEST_F(MessageHistory, MalformedPagingParametersAre400) {
  const auto a = user("bad-a"), b = user("bad-b");
  send(a, b, "hello");
  // Cursors must be positive integers that fit the id type: zero, a sign, a fraction, a leading
  // space (%20) and a 20-digit overflow are refused. Limits reject zero, negatives, words,
  // exponent notation and overflow.
  for (const std::string& extra :
       std::vector<std::string>{"&before=abc", "&before=-1", "&before=0", "&before=1.5", "&before=%201",
                                "&before=99999999999999999999", "&limit=0", "&limit=-3", "&limit=x",
                                "&limit=2e3", "&limit=99999999999999999999"}) {
    const auto r = page(a, b, extra);
    EXPECT_EQ(r.status, 400) << extra;
    EXPECT_TRUE(J(r.body)["error"].is_string()) << extra;
  }
  // A user parameter naming someone other than the token's owner is refused with 403, even
  // alongside a valid cursor.
  EXPECT_EQ(s().get("/api/messages?user=" + b.handle + "&with=" + a.handle + "&before=5", a.token).status,
            403);
}

TEST_F(MessageHistory, ARetryWithTheSameClientIdIsStoredOnce) {
  const auto a = user("retry-a"), b = user("retry-b"), c = user("retry-c");
  // The client id is passed as json so the test can also send non-string values.
  const auto post = [](const User& from, const User& to, const json& client_id) {
    return s().post("/api/messages",
                    json{{"to", to.handle}, {"body", "ship it"}, {"clientId", client_id}}.dump(), from.token);
  };
  const auto first = post(a, b, "c0ffee-1");
  ASSERT_EQ(first.status, 201) << first.body;
  // The answer to the first was lost; the app sends it again under the same id.
  const auto again = post(a, b, "c0ffee-1");
  // A repeat answers 200 instead of 201 and returns the stored message's id, and b's page still
  // holds one copy.
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(J(again.body)["message"]["id"], J(first.body)["message"]["id"]);
  EXPECT_EQ(bodies(J(page(b, a).body)["messages"]), std::vector<std::string>{"ship it"});
  // The id is the sender's own: another sender, or another id, is another message.
  EXPECT_EQ(post(c, b, "c0ffee-1").status, 201);
  EXPECT_EQ(post(a, b, "c0ffee-2").status, 201);
  EXPECT_EQ(bodies(J(page(b, a).body)["messages"]).size(), 2u);
  // Refused ids are empty, non-string, 65 characters long, containing a space, or non-ASCII.
  for (const json& bad : {json(""), json(42), json(std::string(65, 'x')), json("has space"), json("é")}) {
    EXPECT_EQ(post(a, b, bad).status, 400) << bad;
  }
}

class MessageSearch : public MessageHistory {
 protected:
  // gtest calls only this hiding SetUpTestSuite, so the base's must be called explicitly to start
  // the service.
  static void SetUpTestSuite() {
    MessageHistory::SetUpTestSuite();
    me_ = user("search-me");
    friend_ = user("search-friend");
    stranger_ = user("search-stranger");
    send(me_, friend_, "the deploy script failed on staging");
    send(friend_, me_, "deploy again after the staging fix");
    send(me_, friend_, "lunch at noon?");
    // Between two others: it holds the same words and must never be found by anyone else.
    send(stranger_, friend_, "deploy staging lunch secret");
  }
  // Besides collecting bodies, checks that every hit involves me_ and that "with" names the other
  // party.
  static std::vector<std::string> found(const std::string& q, const std::string& extra = "") {
    const auto r = search(me_, q, extra);
    EXPECT_EQ(r.status, 200) << q << ": " << r.body;
    const json results = J(r.body)["results"];
    EXPECT_TRUE(results.is_array()) << q;
    for (const auto& hit : results) {
      EXPECT_TRUE(hit["from"] == me_.handle || hit["to"] == me_.handle) << q << ": " << hit.dump();
      EXPECT_EQ(hit["with"], hit["from"] == me_.handle ? hit["to"] : hit["from"]) << hit.dump();
    }
    return bodies(results);
  }
  // Static inline so the suite setup can fill them once for every test in the suite.
  static inline User me_, friend_, stranger_;
};

TEST_F(MessageSearch, FindsOnlyTheCallersMessagesHoldingEveryWord) {
  struct Case {
    std::string q;
    std::vector<std::string> expected;  // in order where the ranking decides it, else newest first
  };
  // Matching ignores case, splits on any whitespace including tabs, and needs every word. "secret"
  // appears only in the stranger's message, so me_ finds nothing for it, even when a query word
  // like "staging" is also in me_'s own messages.
  const std::vector<Case> cases = {
      {"lunch", {"lunch at noon?"}},
      {"LUNCH", {"lunch at noon?"}},
      {"  deploy\tstaging ", {"deploy again after the staging fix", "the deploy script failed on staging"}},
      {"secret", {}},
      {"staging secret", {}},
      {"nothing-like-this", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.q), c.expected) << c.q;

  // The stranger finds their own message, with "with" naming the recipient.
  const auto theirs = J(search(stranger_, "secret").body)["results"];
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0]["with"], friend_.handle);
}

TEST_F(MessageSearch, AnswersTheListShapeWithASnippetMarkingTheHit) {
  const auto r = search(me_, "script");
  ASSERT_EQ(r.status, 200);
  const auto results = J(r.body)["results"];
  ASSERT_EQ(results.size(), 1u);
  const auto& hit = results[0];
  for (const auto* key : {"id", "from", "to", "body", "created_at", "read", "with", "snippet"}) {
    EXPECT_TRUE(hit.contains(key)) << key;
  }
  EXPECT_TRUE(hit["id"].is_string());
  EXPECT_EQ(hit["from"], me_.handle);
  EXPECT_EQ(hit["with"], friend_.handle);
  EXPECT_EQ(hit["read"], false);
  // The snippet wraps the matched word in guillemets.
  EXPECT_NE(hit["snippet"].get<std::string>().find("\u00abscript\u00bb"), std::string::npos)
      << hit["snippet"];
}

TEST_F(MessageSearch, RanksTheCloserMatchFirstThenTheNewest) {
  const auto a = user("rank-a"), b = user("rank-b");
  // The repeated word must rank above a single mention in a long note. The two identical messages
  // tie, so the newer one, with the larger id, comes first.
  send(a, b, "merge merge merge");
  send(a, b, "a much longer note that happens to mention a merge once among many other words");
  send(b, a, "same words twice");
  send(b, a, "same words twice");
  const auto merge = bodies(J(search(a, "merge").body)["results"]);
  ASSERT_EQ(merge.size(), 2u);
  EXPECT_EQ(merge[0], "merge merge merge");
  const auto same = J(search(a, "twice").body)["results"];
  ASSERT_EQ(same.size(), 2u);
  EXPECT_GT(std::stoll(same[0]["id"].get<std::string>()), std::stoll(same[1]["id"].get<std::string>()));
}

TEST_F(MessageSearch, TextThatLooksLikeQuerySyntaxIsSearchedAsWords) {
  // Each query must still answer 200 with a results array, which found checks; only the last two
  // queries check content.
  for (const std::string& q : std::vector<std::string>{"\"",
                                                       "\"deploy",
                                                       "deploy\"",
                                                       "\"\"",
                                                       "*",
                                                       "deploy*",
                                                       "NEAR(",
                                                       "NEAR(deploy staging)",
                                                       "NEAR/2",
                                                       "-x",
                                                       "deploy -staging",
                                                       "col:",
                                                       "col:deploy",
                                                       "body:deploy",
                                                       "parties:x",
                                                       "{body}: deploy",
                                                       "^deploy",
                                                       "deploy OR lunch",
                                                       "AND",
                                                       "NOT",
                                                       "(",
                                                       ")",
                                                       "deploy AND (",
                                                       "'; DROP TABLE messages; --",
                                                       "\\",
                                                       "%",
                                                       "a & b | !c",
                                                       "<->",
                                                       "deploy:*",
                                                       "\u00e9t\u00e9 \u2603"}) {
    found(q);
  }
  // The operators read as words: nothing holds "or" here.
  EXPECT_TRUE(found("deploy OR lunch").empty());
  EXPECT_EQ(found("deploy").size(), 2u);
}

TEST_F(MessageSearch, LimitDefaultsToTwentyAndIsCappedAtFifty) {
  const auto a = user("many-a"), b = user("many-b");
  // 52 messages are enough to go past the cap of 50.
  for (int i = 0; i < 52; ++i) send(a, b, "bulk note " + std::to_string(i));
  struct Case {
    std::string extra;
    std::size_t expected;
  };
  for (const auto& c : std::vector<Case>{
           {"", 20}, {"&limit=3", 3}, {"&limit=50", 50}, {"&limit=51", 50}, {"&limit=100000", 50}}) {
    EXPECT_EQ(J(search(a, "bulk", c.extra).body)["results"].size(), c.expected) << c.extra;
  }
}

TEST_F(MessageSearch, MissingEmptyOrMalformedParametersAre400) {
  // Refused: a missing or empty q, whitespace only, a limit of zero, a word or a negative, bytes
  // that are not valid UTF-8, and a 501-character query.
  for (const std::string& target : std::vector<std::string>{
           "/api/messages/search", "/api/messages/search?q=", "/api/messages/search?q=%20%09%20",
           "/api/messages/search?q=deploy&limit=0", "/api/messages/search?q=deploy&limit=x",
           "/api/messages/search?q=deploy&limit=-1", "/api/messages/search?q=%FF%FE",
           "/api/messages/search?q=" + std::string(501, 'a')}) {
    const auto r = s().get(target, me_.token);
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_TRUE(J(r.body)["error"].is_string()) << target;
  }
  // Without a token the search answers 401, not 400.
  EXPECT_EQ(s().get("/api/messages/search?q=deploy").status, 401);
}

}  // namespace
}  // namespace quarn::test
