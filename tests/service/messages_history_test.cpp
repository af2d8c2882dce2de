// A conversation's history read page by page over real HTTP (SQLite here, PostgreSQL in the engines
// stage): no gap and no repeat across pages while messages arrive, the page size, bad parameters.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/service/suite.h"

namespace quarn::test {
namespace {

using nlohmann::json;

class MessageHistory : public SharedServiceSuite {
 protected:
  static void SetUpTestSuite() { start(kUnlimitedDevService); }

  // Sends a message; answers its id.
  static std::string send(const User& from, const User& to, const std::string& body) {
    const auto r = s().post("/api/messages", json{{"to", to.handle}, {"body", body}}.dump(), from.token);
    EXPECT_EQ(r.status, 201) << r.body;
    return J(r.body)["message"]["id"].get<std::string>();
  }
  static Reply page(const User& me, const User& with, const std::string& extra = "") {
    return s().get("/api/messages?with=" + with.handle + extra, me.token);
  }
  static std::vector<std::string> bodies(const json& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m["body"].get<std::string>());
    return out;
  }
};

TEST_F(MessageHistory, PagesBackThroughAConversationWithoutGapOrRepeatWhileMessagesArrive) {
  const auto a = user("page-a"), b = user("page-b"), c = user("page-c");
  std::vector<std::string> sent;
  for (int i = 0; i < 23; ++i) {
    const std::string body = "history " + std::to_string(i);
    send(i % 3 ? a : b, i % 3 ? b : a, body);
    sent.push_back(body);
    if (i % 5 == 0) send(c, a, "another conversation " + std::to_string(i));
  }

  std::vector<std::string> seen;  // newest page first, each page oldest first
  std::string before;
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
    before = list.front()["id"].get<std::string>();
    // Arrivals go on the newest end, never into the older pages still to be read.
    if (pages == 0) {
      send(b, a, "arrived while paging");
      send(a, b, "arrived as well");
    }
  }
  EXPECT_EQ(seen, sent);

  const auto newest = J(page(a, b, "&limit=2").body)["messages"];
  EXPECT_EQ(bodies(newest), (std::vector<std::string>{"arrived while paging", "arrived as well"}));
  // The other side reads the same conversation; a third person's page of it is theirs alone.
  EXPECT_EQ(J(page(b, a, "&limit=3&before=" + before).body)["messages"].size(), 0u);
  EXPECT_EQ(J(page(b, a, "&limit=200").body)["messages"].size(), sent.size() + 2);
  for (const auto& m : J(page(c, b, "&before=999999999").body)["messages"]) ADD_FAILURE() << m.dump();
}

TEST_F(MessageHistory, PageSizeDefaultsToTwoHundredAndIsCappedThere) {
  const auto a = user("cap-a"), b = user("cap-b");
  for (int i = 0; i < 203; ++i) send(a, b, "n" + std::to_string(i));
  for (const std::string& extra : std::vector<std::string>{"", "&limit=200", "&limit=201", "&limit=100000"}) {
    const auto list = J(page(b, a, extra).body)["messages"];
    ASSERT_EQ(list.size(), 200u) << extra;
    EXPECT_EQ(list.front()["body"], "n3") << extra;
    EXPECT_EQ(list.back()["body"], "n202") << extra;
  }
  const auto rest =
      J(page(b, a, "&before=" + J(page(b, a).body)["messages"][0]["id"].get<std::string>()).body);
  EXPECT_EQ(bodies(rest["messages"]), (std::vector<std::string>{"n0", "n1", "n2"}));
}

TEST_F(MessageHistory, MalformedPagingParametersAre400) {
  const auto a = user("bad-a"), b = user("bad-b");
  send(a, b, "hello");
  for (const std::string& extra :
       std::vector<std::string>{"&before=abc", "&before=-1", "&before=0", "&before=1.5", "&before=%201",
                                "&before=99999999999999999999", "&limit=0", "&limit=-3", "&limit=x",
                                "&limit=2e3", "&limit=99999999999999999999"}) {
    const auto r = page(a, b, extra);
    EXPECT_EQ(r.status, 400) << extra;
    EXPECT_TRUE(J(r.body)["error"].is_string()) << extra;
  }
  EXPECT_EQ(s().get("/api/messages?user=" + b.handle + "&with=" + a.handle + "&before=5", a.token).status,
            403);
}

}  // namespace
}  // namespace quarn::test
