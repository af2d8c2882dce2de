// The caller's own account over real HTTP: who may see them in the presence list, as everyone else
// reads it (the whole list, what changed since a version, suggestions, the shared live session), and
// the copy of everything the service holds about them, and deleting it all, on the suite's engine.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "service/src/store/database.h"
#include "tests/service/suite.h"

namespace quarn::test {
namespace {

using nlohmann::json;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A presence answer's entry for `handle` (in active or away), or null.
json entry_of(const json& presence, const std::string& handle) {
  for (const char* key : {"active", "away"}) {
    for (const auto& e : presence[key])
      if (e["handle"] == handle) return e;
  }
  return nullptr;
}

bool names(const json& list, const std::string& value) {
  for (const auto& item : list)
    if (item == value) return true;
  return false;
}

bool lists_session(const json& presence, const std::string& id) {
  for (const auto& s : presence["sessions"])
    if (s["handle"] == id) return true;
  return false;
}

// The service's own database, opened beside it: its SQLite file, or the engines stage's PostgreSQL.
std::unique_ptr<Database> database_of(const ServiceProcess& service) {
  const char* url = std::getenv("QUARN_TEST_DATABASE_URL");
  auto engine = url && *url ? open_postgres_engine(url, 1)
                            : open_sqlite_engine((service.dir() / "data" / "quarn-service.db").string());
  EXPECT_TRUE(engine) << engine.error();
  return engine ? std::make_unique<Database>(std::move(*engine)) : nullptr;
}

// Every "table.column" of the database whose text holds `needle`.
std::vector<std::string> columns_holding(Database& db, const std::string& needle) {
  const bool sqlite = db.dialect() == SqlDialect::sqlite;
  auto columns =
      db.run(sqlite ? "SELECT m.name, c.name FROM sqlite_master m, pragma_table_info(m.name) c WHERE "
                      "m.type = 'table'"
                    : "SELECT table_name, column_name FROM information_schema.columns WHERE "
                      "table_schema = current_schema()");
  EXPECT_TRUE(columns) << columns.error();
  std::vector<std::string> out;
  if (!columns) return out;
  EXPECT_GT(columns->size(), 50u) << "the scan reads every table";
  for (const auto& row : *columns) {
    const std::string table = row[0].value_or(""), column = row[1].value_or("");
    auto hits = db.run("SELECT COUNT(*) FROM \"" + table + "\" WHERE CAST(\"" + column + "\" AS TEXT) LIKE ?",
                       {"%" + needle + "%"});
    EXPECT_TRUE(hits) << table << "." << column << ": " << hits.error();
    if (hits && int_of(hits->front()[0]) > 0) out.push_back(table + "." + column);
  }
  return out;
}

class Account : public SharedServiceSuite {
 protected:
  static void SetUpTestSuite() { start(kUnlimitedDevService); }

  static Reply put_privacy(const User& u, const json& body) {
    return http(s().port(), "PUT", "/api/account/privacy", {{"Authorization", "Bearer " + u.token}},
                body.dump());
  }
  static json privacy_of(const User& u) { return J(s().get("/api/account/privacy", u.token).body); }
  static json presence(const User& viewer, const std::string& since = "") {
    return J(s().get("/api/v2/presence" + (since.empty() ? "" : "?since=" + since), viewer.token).body);
  }
  static json suggestions(const User& viewer) {
    return J(s().get("/api/suggestions?limit=20", viewer.token).body)["suggestions"];
  }
  static void publish(const User& u, const std::string& working_on) {
    const json body = {{"workingOn", working_on},
                       {"project", "quarn"},
                       {"clientMetadata", {{"model", "opus"}, {"tech_stack", {"Rust"}}}}};
    ASSERT_EQ(s().post("/api/presence", body.dump(), u.token).status, 200);
  }
  static void publish_session(const User& u, const std::string& id) {
    const json body = {{"handle", id}, {"project", "quarn"}, {"summary", "fixing the board"}};
    ASSERT_EQ(s().post("/api/sessions", body.dump(), u.token).status, 200);
  }
  static void pair(const User& a, const User& b) {
    for (const auto& [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      const json body = {{"partner", to->handle}, {"action", "start"}};
      ASSERT_EQ(s().post("/api/pair", body.dump(), from->token).status, 200);
    }
  }
  static void share(const User& u) {
    const json body = {{"turns", json::array({{{"role", "user"}, {"content", "hello"}}})},
                       {"project", "api"},
                       {"guestEnabled", true}};
    ASSERT_EQ(s().post("/api/session/live", body.dump(), u.token).status, 200);
  }
  static Reply send(const User& from, const std::string& to, const std::string& body) {
    return s().post("/api/messages", json{{"to", to}, {"body", body}}.dump(), from.token);
  }

  // Someone with a bit of everything: paired with ben, a message each way, a guest message and a
  // handoff to him, a call ringing for him; a block of cat, and dan's block of them; their presence,
  // an agent session and a room on air. Besides, cat writes to ben: someone else's message.
  struct Life {
    User me, ben, cat, dan;
    std::string session, call_id, room;
  };
  static Life life(const std::string& stem) {
    Life l{user(stem), user("ben"), user("cat"), user("dan"), "", "", ""};
    l.session = "s-" + l.me.handle;
    pair(l.me, l.ben);
    EXPECT_EQ(send(l.me, l.ben.handle, "here is the plan").status, 201);
    EXPECT_EQ(send(l.ben, l.me.handle, "sounds good").status, 201);
    EXPECT_EQ(send(l.cat, l.ben.handle, "a word between cat and ben").status, 201);
    share(l.ben);
    EXPECT_EQ(
        s().post("/api/session/guest", json{{"to", l.ben.handle}, {"message", "try this"}}.dump(), l.me.token)
            .status,
        201);
    EXPECT_EQ(s().post("/api/session/handoff",
                       json{{"action", "create"}, {"to", l.ben.handle}, {"summary", "over to you"}}.dump(),
                       l.me.token)
                  .status,
              201);
    EXPECT_EQ(s().post("/api/blocks", json{{"handle", l.cat.handle}}.dump(), l.me.token).status, 200);
    EXPECT_EQ(s().post("/api/blocks", json{{"handle", l.me.handle}}.dump(), l.dan.token).status, 200);
    publish(l.me, "leaving soon");
    publish(l.ben, "ben's own work");
    publish_session(l.me, l.session);
    const auto call =
        s().post("/api/call/signal", json{{"action", "initiate"}, {"to", l.ben.handle}}.dump(), l.me.token);
    EXPECT_EQ(call.status, 200) << call.body;
    l.call_id = J(call.body).value("callId", "");
    const auto room = s().post("/api/watch", json{{"action", "start"}}.dump(), l.me.token);
    EXPECT_EQ(room.status, 200) << room.body;
    l.room = J(room.body).value("roomId", "");
    return l;
  }
};

TEST_F(Account, PrivacyIsTheCallersOwnAndChecked) {
  const User ann = user("ann");
  EXPECT_EQ(privacy_of(ann), (json{{"invisible", false}, {"pausedUntil", nullptr}}));

  struct Refusal {
    const char* what;
    json body;
  };
  const std::vector<Refusal> refusals = {
      {"invisible as text", {{"invisible", "yes"}}},
      {"invisible as a number", {{"invisible", 1}}},
      {"pausedUntil as text", {{"pausedUntil", "soon"}}},
      {"pausedUntil as true", {{"pausedUntil", true}}},
      {"pausedUntil as an object", {{"pausedUntil", json::object()}}},
  };
  for (const auto& r : refusals) {
    const auto reply = put_privacy(ann, r.body);
    EXPECT_EQ(reply.status, 400) << r.what;
    EXPECT_TRUE(J(reply.body)["error"].is_string()) << r.what;
  }
  EXPECT_EQ(
      http(s().port(), "PUT", "/api/account/privacy", {{"Authorization", "Bearer " + ann.token}}, "[true]")
          .status,
      400);
  EXPECT_EQ(privacy_of(ann), (json{{"invisible", false}, {"pausedUntil", nullptr}})) << "nothing changed";

  // Each field alone leaves the other as it was; a pause in the past is none, one too far ahead is cut.
  const auto soon = now_ms() + 3'600'000;
  EXPECT_EQ(J(put_privacy(ann, {{"pausedUntil", soon}}).body),
            (json{{"invisible", false}, {"pausedUntil", soon}}));
  EXPECT_EQ(J(put_privacy(ann, {{"invisible", true}}).body),
            (json{{"invisible", true}, {"pausedUntil", soon}}));
  EXPECT_EQ(privacy_of(ann), (json{{"invisible", true}, {"pausedUntil", soon}}));
  EXPECT_EQ(J(put_privacy(ann, {{"pausedUntil", now_ms() - 1000}}).body),
            (json{{"invisible", true}, {"pausedUntil", nullptr}}));
  const auto far = now_ms() + 90LL * 24 * 3'600'000;
  const json capped = J(put_privacy(ann, {{"invisible", false}, {"pausedUntil", far}}).body);
  const std::int64_t thirty_days = 30LL * 24 * 3'600'000;
  EXPECT_LE(capped["pausedUntil"].get<std::int64_t>(), now_ms() + thirty_days);
  EXPECT_GT(capped["pausedUntil"].get<std::int64_t>(), now_ms() + thirty_days - 60'000);
  EXPECT_EQ(J(put_privacy(ann, {{"pausedUntil", nullptr}}).body),
            (json{{"invisible", false}, {"pausedUntil", nullptr}}));
}

// What another user reads of someone invisible or pausing: the change in what changed since a
// version held before, the whole list, suggestions and the shared session; and the same back once
// it is lifted. The subject's own client keeps publishing meanwhile, as their agent would.
TEST_F(Account, InvisibleAndPausedAsOthersSeeThem) {
  struct Case {
    const char* what;
    json setting;
    // Their entry as others see it (null: not listed).
    std::function<bool(const json& entry)> shown;
    bool suggested;
  };
  const auto stripped = [](const json& e) {
    return e.is_object() && e["paused"] == true && e["workingOn"] == "" && e["project"].is_null() &&
           e["model"].is_null() && e["clientMetadata"].is_null() && e["mood"].is_null() &&
           e["sources"] == json::array();
  };
  const std::vector<Case> cases = {
      {"invisible", {{"invisible", true}}, [](const json& e) { return e.is_null(); }, false},
      {"paused", {{"pausedUntil", now_ms() + 3'600'000}}, stripped, true},
      {"invisible and paused",
       {{"invisible", true}, {"pausedUntil", now_ms() + 3'600'000}},
       [](const json& e) { return e.is_null(); },
       false},
  };
  for (const auto& c : cases) {
    const User viewer = user("viewer"), subject = user("subject");
    const std::string session = "s-" + subject.handle;
    publish(viewer, "reading");
    publish(subject, "the presence board");
    publish_session(subject, session);
    pair(viewer, subject);
    share(subject);
    const auto full_entry = [&](const json& e) {
      return e.is_object() && e["workingOn"] == "the presence board" && e["project"] == "quarn" &&
             !e.contains("paused");
    };
    ASSERT_TRUE(eventually([&] { return full_entry(entry_of(presence(viewer), subject.handle)); }));
    const std::string held = presence(viewer)["version"];

    ASSERT_EQ(put_privacy(subject, c.setting).status, 200) << c.what;
    publish(subject, "the presence board");  // their agent, still publishing
    publish_session(subject, session);
    json changes;
    EXPECT_TRUE(eventually([&] {
      changes = presence(viewer, held);
      return changes["full"] == false && names(changes["sessionsLeft"], session) &&
             (c.shown(nullptr) ? names(changes["left"], subject.handle)
                               : c.shown(entry_of(changes, subject.handle)));
    })) << c.what
        << ": " << changes.dump();
    const json full = presence(viewer);
    EXPECT_TRUE(c.shown(entry_of(full, subject.handle))) << c.what << ": " << full.dump();
    EXPECT_FALSE(lists_session(full, session)) << c.what;
    json suggested_entry;
    for (const auto& sug : suggestions(viewer))
      if (sug["handle"] == subject.handle) suggested_entry = sug;
    EXPECT_EQ(suggested_entry.is_object(), c.suggested) << c.what;
    if (c.suggested) {
      // Suggested for being online, never for what they work on.
      EXPECT_EQ(suggested_entry["reasons"], json{"Building right now"}) << c.what;
    }
    EXPECT_EQ(J(s().get("/api/session/live?handle=" + subject.handle, viewer.token).body),
              (json{{"sharing", false}}))
        << c.what;

    // They themselves still read the list and their messages.
    EXPECT_EQ(s().get("/api/v2/presence", subject.token).status, 200);
    ASSERT_EQ(
        s().post("/api/messages", json{{"to", subject.handle}, {"body", "still there?"}}.dump(), viewer.token)
            .status,
        201);
    EXPECT_EQ(J(s().get("/api/messages?with=" + viewer.handle, subject.token).body)["messages"].size(), 1u);

    // Lifted: back in full in what changed, with their session, without a new publish.
    const std::string hidden_at = presence(viewer)["version"];
    ASSERT_EQ(put_privacy(subject, {{"invisible", false}, {"pausedUntil", nullptr}}).status, 200);
    EXPECT_TRUE(eventually([&] {
      changes = presence(viewer, hidden_at);
      return full_entry(entry_of(changes, subject.handle)) && lists_session(changes, session);
    })) << c.what
        << ": " << changes.dump();
    EXPECT_EQ(J(s().get("/api/session/live?handle=" + subject.handle, viewer.token).body)["sharing"], true);
  }
}

// A pause ends by itself: the whole entry returns in what changed, with no publish and no request
// of the paused user.
TEST_F(Account, APauseEndsByItself) {
  // One with an entry and an agent session, one with an agent session only.
  const User viewer = user("viewer"), subject = user("subject"), agent_only = user("agent");
  publish(subject, "the presence board");
  publish_session(subject, "s-" + subject.handle);
  publish_session(agent_only, "s-" + agent_only.handle);
  const auto until = now_ms() + 1500;
  for (const User* u : {&subject, &agent_only})
    ASSERT_EQ(put_privacy(*u, {{"pausedUntil", until}}).status, 200);
  std::string held;
  ASSERT_TRUE(eventually([&] {
    const json list = presence(viewer);
    held = list["version"];
    return entry_of(list, subject.handle)["paused"] == true && !lists_session(list, "s-" + subject.handle) &&
           !lists_session(list, "s-" + agent_only.handle);
  }));
  json changes;
  EXPECT_TRUE(eventually([&] {
    changes = presence(viewer, held);
    const json e = entry_of(changes, subject.handle);
    return e.is_object() && !e.contains("paused") && e["project"] == "quarn" &&
           lists_session(changes, "s-" + subject.handle) && lists_session(changes, "s-" + agent_only.handle);
  })) << changes.dump();
  EXPECT_EQ(privacy_of(subject)["pausedUntil"], nullptr);
}

// The export holds what the service stored of the user, in the documented keys, and nothing of
// anyone else's beyond the handles on what the two exchanged.
TEST_F(Account, ExportHoldsWhatWasStoredAndNothingOfOthers) {
  const Life l = life("exporter");
  const auto reply = s().get("/api/account/export", l.me.token);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.header("content-disposition"),
            "attachment; filename=\"quarn-" + l.me.handle + "-export.json\"");
  const json doc = J(reply.body);
  for (const char* key :
       {"exportedAt", "profile", "messages", "guestMessages", "handoffs", "pairings", "pairRequests", "calls",
        "blocks", "presence", "sessions", "liveSession", "rooms", "invites"}) {
    EXPECT_TRUE(doc.contains(key)) << key;
  }
  EXPECT_EQ(doc["profile"]["handle"], l.me.handle);
  ASSERT_EQ(doc["messages"].size(), 2u) << doc["messages"].dump();
  EXPECT_EQ(doc["messages"][0]["from"], l.me.handle);
  EXPECT_EQ(doc["messages"][0]["body"], "here is the plan");
  EXPECT_EQ(doc["messages"][1]["from"], l.ben.handle);
  EXPECT_EQ(doc["messages"][1]["to"], l.me.handle);
  ASSERT_EQ(doc["guestMessages"].size(), 1u);
  EXPECT_EQ(doc["guestMessages"][0]["message"], "try this");
  ASSERT_EQ(doc["handoffs"].size(), 1u);
  EXPECT_EQ(doc["handoffs"][0]["summary"], "over to you");
  ASSERT_EQ(doc["pairings"].size(), 1u);
  EXPECT_EQ(doc["pairings"][0]["partner"], l.ben.handle);
  ASSERT_EQ(doc["calls"].size(), 1u);
  EXPECT_EQ(doc["calls"][0]["callId"], l.call_id);
  EXPECT_EQ(doc["calls"][0]["callee"], l.ben.handle);
  ASSERT_EQ(doc["blocks"].size(), 1u) << "the blocks the user made, not dan's of them";
  EXPECT_EQ(doc["blocks"][0]["handle"], l.cat.handle);
  EXPECT_EQ(doc["presence"]["workingOn"], "leaving soon");
  ASSERT_EQ(doc["sessions"].size(), 1u);
  EXPECT_EQ(doc["sessions"][0]["id"], l.session);
  ASSERT_EQ(doc["rooms"].size(), 1u);
  EXPECT_EQ(doc["rooms"][0]["roomId"], l.room);
  for (const std::string& others :
       {std::string("a word between cat and ben"), std::string("ben's own work"), l.me.token, l.ben.token}) {
    EXPECT_EQ(reply.body.find(others), std::string::npos) << others;
  }
  EXPECT_EQ(s().get("/api/account/export", l.ben.token).body.find("leaving soon"), std::string::npos);
}

// A history longer than one page of the export's reads comes whole, oldest first, each message once.
TEST_F(Account, ExportPagesThroughALongHistory) {
  const User ann = user("long"), ben = user("ben");
  for (int i = 0; i < 2001; ++i) {
    // Nobody may have more than 1,000 messages unread from one sender: ben reads halfway.
    if (i == 1000) {
      ASSERT_EQ(s().post("/api/messages/read", json{{"threadWith", ann.handle}}.dump(), ben.token).status,
                200);
    }
    const bool from_ann = i % 2 == 0;
    ASSERT_EQ(send(from_ann ? ann : ben, (from_ann ? ben : ann).handle, "n" + std::to_string(i)).status, 201)
        << i;
  }
  const json messages = J(s().get("/api/account/export", ann.token).body)["messages"];
  ASSERT_EQ(messages.size(), 2001u);
  for (int i = 0; i < 2001; ++i) ASSERT_EQ(messages[i]["body"], "n" + std::to_string(i)) << i;
}

// Deleting takes the user's handle typed out; anything else changes nothing.
TEST_F(Account, DeletingAsksForTheHandle) {
  const User ann = user("ann");
  std::string shouted = ann.handle;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::pair<const char*, json>> refusals = {
      {"no confirm", json::object()},
      {"someone else's handle", {{"confirm", "somebody-else"}}},
      {"the handle in capitals", {{"confirm", shouted}}},
      {"a number", {{"confirm", 7}}},
  };
  for (const auto& [what, body] : refusals) {
    const auto reply = s().post("/api/account/delete", body.dump(), ann.token);
    EXPECT_EQ(reply.status, 400) << what;
    EXPECT_EQ(J(reply.body), (json{{"error", "type your handle to confirm"}})) << what;
  }
  EXPECT_EQ(s().get("/api/account/privacy", ann.token).status, 200) << "still signed in";
  EXPECT_EQ(J(s().get("/api/account/export", ann.token).body)["profile"]["handle"], ann.handle);
}

// Everything of the user goes; what others exchanged with them stays, under a stand-in that names
// nobody; their pairing partner and the person they were calling are told; their own stream closes
// and their token is refused. No row anywhere holds their handle afterwards, and the handle can sign
// up again as somebody new.
TEST_F(Account, DeletingRemovesEverythingOfTheUser) {
  const Life l = life("leaver");
  SseClient mine(s().port(), "/api/v2/messages/stream?token=" + l.me.token);
  SseClient bens(s().port(), "/api/v2/messages/stream?token=" + l.ben.token);
  ASSERT_FALSE(mine.ready_id().empty());
  ASSERT_FALSE(bens.ready_id().empty());
  const std::string held = presence(l.ben)["version"];
  ASSERT_TRUE(entry_of(presence(l.ben), l.me.handle).is_object());

  const auto deleted = s().post("/api/account/delete", json{{"confirm", l.me.handle}}.dump(), l.me.token);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(J(deleted.body), (json{{"deleted", true}}));
  EXPECT_EQ(s().get("/api/account/privacy", l.me.token).status, 401);
  bool closed = false;
  for (int i = 0; i < 10 && !closed; ++i) closed = !mine.next(std::chrono::seconds(3), true);
  EXPECT_TRUE(closed) << "their own stream closes";

  // Ben is told the pairing and the call ended, by the stand-in.
  std::string stand_in;
  std::map<std::string, json> told;
  while (told.size() < 2) {
    const auto e = bens.next_event(std::chrono::seconds(5));
    if (!e) break;
    if (e->event == "pair" || e->event == "call_ended") told[e->event] = J(e->data);
  }
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told["pair"]["ended"], true);
  EXPECT_EQ(told["call_ended"]["callId"], l.call_id);
  stand_in = told["pair"]["from"];
  EXPECT_EQ(stand_in.rfind("deleted-", 0), 0u) << stand_in;
  EXPECT_EQ(told["call_ended"]["from"], stand_in);
  EXPECT_EQ(J(s().get("/api/pair", l.ben.token).body)["paired"], false);

  // Ben's conversation stays one conversation, with the stand-in shown as "deleted user", in the
  // list, the history and search alike.
  const json threads = J(s().get("/api/messages", l.ben.token).body)["threads"];
  json thread;
  for (const auto& t : threads)
    if (t["with"] == stand_in) thread = t;
  EXPECT_EQ(thread["displayName"], "deleted user") << threads.dump();
  const json history = J(s().get("/api/messages?with=" + stand_in, l.ben.token).body);
  EXPECT_EQ(history["displayName"], "deleted user");
  ASSERT_EQ(history["messages"].size(), 2u) << history.dump();
  EXPECT_EQ(history["messages"][0]["from"], stand_in);
  EXPECT_EQ(history["messages"][0]["body"], "here is the plan");
  EXPECT_EQ(history["messages"][1]["to"], stand_in);
  const json found = J(s().get("/api/messages/search?q=plan", l.ben.token).body)["results"];
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_EQ(found[0]["with"], stand_in);
  EXPECT_EQ(found[0]["displayName"], "deleted user");
  // Nobody writes to the stand-in, nor signs in as it.
  EXPECT_EQ(send(l.ben, stand_in, "hello?").status, 404);
  EXPECT_EQ(http(s().port(), "POST", "/api/auth/dev", {{"Content-Type", "application/json"}},
                 json{{"handle", stand_in}, {"redirect", "http://127.0.0.1:9/callback"}}.dump())
                .status,
            400);

  // Gone from the presence list, in what changed as in the whole list.
  EXPECT_TRUE(eventually([&] {
    const json changes = presence(l.ben, held);
    return entry_of(changes, l.me.handle).is_null() &&
           (changes["full"] == true || names(changes["left"], l.me.handle));
  }));
  EXPECT_TRUE(entry_of(presence(l.ben), l.me.handle).is_null());
  EXPECT_TRUE(J(s().get("/api/blocks", l.dan.token).body)["blocks"].empty());

  auto db = database_of(s());
  ASSERT_TRUE(db);
  EXPECT_EQ(columns_holding(*db, l.me.handle), std::vector<std::string>{});

  // The handle signs up again as somebody new.
  const std::string again = s().sign_in(l.me.handle);
  const json fresh = J(s().get("/api/account/export", again).body);
  EXPECT_EQ(fresh["profile"]["handle"], l.me.handle);
  EXPECT_TRUE(fresh["messages"].empty());
  EXPECT_TRUE(fresh["pairings"].empty());
}

// A deletion that fails at its very last step leaves the account as it was, every part of it.
TEST_F(Account, ADeletionThatFailsChangesNothing) {
  const Life l = life("stayer");
  auto db = database_of(s());
  ASSERT_TRUE(db);
  // The user's row refuses to go: the last statement of the deletion fails.
  const bool sqlite = db->dialect() == SqlDialect::sqlite;
  const std::string trigger = "hold_" + std::to_string(std::rand() % 100000);
  const std::string when = "'" + l.me.handle + "'";
  if (sqlite) {
    ASSERT_TRUE(db->exec("CREATE TRIGGER " + trigger + " BEFORE DELETE ON users WHEN old.handle = " + when +
                         " BEGIN SELECT RAISE(ABORT, 'held'); END"));
  } else {
    ASSERT_TRUE(
        db->exec("CREATE OR REPLACE FUNCTION hold_row() RETURNS trigger LANGUAGE plpgsql AS "
                 "$$ BEGIN RAISE EXCEPTION 'held'; END $$"));
    ASSERT_TRUE(db->exec("CREATE TRIGGER " + trigger +
                         " BEFORE DELETE ON users FOR EACH ROW WHEN (OLD.handle = " + when +
                         ") EXECUTE FUNCTION hold_row()"));
  }
  const json before = J(s().get("/api/account/export", l.me.token).body);
  const auto refused = s().post("/api/account/delete", json{{"confirm", l.me.handle}}.dump(), l.me.token);
  EXPECT_EQ(refused.status, 503);
  EXPECT_TRUE(db->exec(sqlite ? "DROP TRIGGER " + trigger : "DROP TRIGGER " + trigger + " ON users"));

  json after = J(s().get("/api/account/export", l.me.token).body);
  ASSERT_TRUE(after.is_object()) << "still signed in";
  after["exportedAt"] = before["exportedAt"];
  EXPECT_EQ(after, before);
  const json history = J(s().get("/api/messages?with=" + l.me.handle, l.ben.token).body);
  ASSERT_EQ(history["messages"].size(), 2u);
  EXPECT_EQ(history["messages"][0]["from"], l.me.handle);
  EXPECT_EQ(J(s().get("/api/pair", l.ben.token).body)["partner"], l.me.handle);
  EXPECT_EQ(J(s().get("/api/blocks", l.dan.token).body)["blocks"], json{l.me.handle});
  EXPECT_TRUE(entry_of(presence(l.ben), l.me.handle).is_object());
}

TEST_F(Account, EveryRouteNeedsTheCallersToken) {
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/api/account/privacy"},
      {"PUT", "/api/account/privacy"},
      {"GET", "/api/account/export"},
      {"POST", "/api/account/delete"},
  };
  for (const auto& [method, path] : routes) {
    for (const std::string& token : {std::string(), std::string(64, 'a')}) {
      HeaderList headers;
      if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
      EXPECT_EQ(http(s().port(), method, path, headers, "{}").status, 401) << method << " " << path;
    }
  }
}

}  // namespace
}  // namespace quarn::test
