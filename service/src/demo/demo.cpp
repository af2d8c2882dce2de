/*
 * Simulates a crowd of signed-in builders so the service has live-looking data: each one goes
 * online and offline, refreshes its presence row and agent session record, sometimes goes live and
 * streams canned build output, and answers real people with canned replies. The Impl constructor
 * creates the accounts, publishes first presence and subscribes to each builder's user channel;
 * those callbacks only queue work (incoming messages and delayed Tasks) under the shared mutex. A
 * background thread calls step roughly every 500 ms; step changes builder state, drains the queues
 * under the lock and acts on them outside it. The destructor sets the stop flag, joins the thread
 * and only then releases the subscriptions.
 */
#include "service/src/demo/demo.h"

#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <vector>

#include "service/src/auth/accounts.h"
#include "service/src/clock.h"
#include "service/src/routes/calls/calls.h"
#include "service/src/routes/guest/guest_store.h"
#include "service/src/routes/handoffs/handoffs.h"
#include "service/src/routes/live_sessions/live_session_store.h"
#include "service/src/routes/messages/message_store.h"
#include "service/src/routes/pairing/pairing.h"
#include "service/src/routes/presence/presence_store.h"
#include "service/src/routes/watch/watch.h"

namespace quarn {
namespace {

using nlohmann::json;

// A fixed persona: handle and name seed the account, projects pick the session's project, and
// languages, topics and model fill the presence metadata and session records.
struct Profile {
  const char* handle;
  const char* name;
  std::vector<const char*> projects, languages, topics;
  const char* model;
};

// Built once on first call as a function-local static; the constructor cycles through its sixteen
// entries by index modulo the size.
const std::vector<Profile>& profiles() {
  static const std::vector<Profile> kProfiles = {
      {"mira-okafor",
       "Mira Okafor",
       {"ledgerline", "invoice-api"},
       {"TypeScript", "Go"},
       {"payments", "webhooks"},
       "claude-opus-4"},
      {"devlin-park",
       "Devlin Park",
       {"tidepool", "tidepool-ios"},
       {"Swift", "TypeScript"},
       {"sync", "offline"},
       "claude-sonnet-4"},
      {"sasha-novak", "Sasha Novak", {"kestrel-db"}, {"Rust", "C++"}, {"storage", "btree"}, "claude-opus-4"},
      {"tomasz-wilk",
       "Tomasz Wilk",
       {"fernweh", "trail-maps"},
       {"Kotlin", "TypeScript"},
       {"maps", "search"},
       "claude-sonnet-4"},
      {"priya-rao",
       "Priya Rao",
       {"lumen-ui", "design-tokens"},
       {"TypeScript", "CSS"},
       {"components", "a11y"},
       "claude-sonnet-4"},
      {"jonas-klein", "Jonas Klein", {"hopper-ci"}, {"Go", "Shell"}, {"pipelines", "cache"}, "claude-opus-4"},
      {"amara-eze",
       "Amara Eze",
       {"quill-notes"},
       {"Python", "TypeScript"},
       {"embeddings", "search"},
       "claude-sonnet-4"},
      {"kenji-sato", "Kenji Sato", {"nori-game"}, {"C#", "HLSL"}, {"physics", "shaders"}, "claude-opus-4"},
      {"lucia-moreno",
       "Lucía Moreno",
       {"agora-chat", "presence-svc"},
       {"Elixir", "TypeScript"},
       {"presence", "chat"},
       "claude-sonnet-4"},
      {"omar-haddad",
       "Omar Haddad",
       {"dunes-etl"},
       {"Python", "SQL"},
       {"database", "batch"},
       "claude-opus-4"},
      {"freya-lind",
       "Freya Lind",
       {"mossy-garden"},
       {"Rust", "TypeScript"},
       {"wasm", "canvas"},
       "claude-sonnet-4"},
      {"ravi-bhat", "Ravi Bhat", {"orbit-auth"}, {"Java", "Kotlin"}, {"auth", "session"}, "claude-opus-4"},
      {"noor-aziz",
       "Noor Aziz",
       {"petal-shop"},
       {"Ruby", "JavaScript"},
       {"checkout", "email"},
       "claude-sonnet-4"},
      {"elliot-marsh",
       "Elliot Marsh",
       {"signal-bot"},
       {"Python"},
       {"notification", "api"},
       "claude-sonnet-4"},
      {"zuzana-kral",
       "Zuzana Král",
       {"glacier-backup"},
       {"Go", "Rust"},
       {"config", "cache"},
       "claude-opus-4"},
      {"ben-oyelaran",
       "Ben Oyelaran",
       {"sprout-learn"},
       {"TypeScript", "Python"},
       {"signup", "test"},
       "claude-sonnet-4"},
  };
  return kProfiles;
}

// A branch starting with "fix" or "hotfix" makes publish report the debugging phase, and "main"
// drops the " on <branch>" suffix from working_on.
const char* kBranches[] = {"main",
                           "feat-search",
                           "fix-login-loop",
                           "refactor/storage",
                           "feat/offline-sync",
                           "hotfix/webhook-retry",
                           "spike-wasm",
                           "chore/deps"};
const char* kWork[] = {"wiring up", "debugging", "refactoring", "writing tests for", "shipping", "profiling"};
// The first "{project}" in a reply is replaced with the builder's current project before it is
// queued.
const char* kReplies[] = {
    "hey! deep in {project} right now — what's up?",
    "oh nice, was just thinking about that. want to pair later?",
    "ha, my agent just rewrote half of {project}. send help",
    "yes! happy to look. give me 10 minutes to finish this test run",
    "what are you building today?",
};

// Per-builder state, changed by step and run_task on the worker thread after construction; all
// times are epoch milliseconds. next_change is when the builder flips between online and offline,
// next_publish when presence is next refreshed, and output_line counts build output lines posted,
// wrapping through kBuildOutput by modulo.
struct Builder {
  std::string handle, name;
  const Profile* profile;
  bool online = false;
  bool live = false;
  bool agent_running = false;
  std::int64_t session_start = 0, next_change = 0, next_publish = 0;
  std::string branch, project, session_id;
  std::vector<json> turns;  // the shared agent session, oldest first
  std::string room;         // while live
  std::size_t output_line = 0;
};

// Posted one line at a time to the builder's live room, cycling from the top each time the builder
// goes live.
const char* kBuildOutput[] = {"$ npm test\n",
                              "  ✓ parses the config (4 ms)\n",
                              "  ✓ retries a failed webhook (31 ms)\n",
                              "  ✗ keeps the session after refresh\n",
                              "    expected 200, got 401\n",
                              "> claude: the refresh path drops the cookie; fixing session.ts\n",
                              "  edited src/session.ts (+6 -2)\n",
                              "$ npm test\n",
                              "  ✓ keeps the session after refresh (12 ms)\n",
                              "Tests: 42 passed, 42 total\n",
                              "$ git commit -am 'Keep the session cookie on refresh'\n"};
const char* kAgentTurns[] = {"Reading the failing test and the handler it calls.",
                             "The retry loop never resets its counter; adding a reset after success.",
                             "Ran the suite: two failures left, both in the parser.",
                             "Refactored the cache key so both callers share it.",
                             "Wrote a test for the empty-input case first; it fails as expected."};

// A canned answer held until `due`, then sent from the builder to the person who wrote.
struct Reply {
  std::int64_t due;
  std::string from, to, text;
};

// Something a builder does a little later, as a person would.
struct Task {
  // `builder` is the simulated handle, `other` the person who triggered the task, and `id` is set
  // only for decline_call, where it carries the call id.
  enum Kind { accept_pairing, hand_off_to, read_guest_messages, decline_call } kind;
  std::int64_t due;
  std::string builder, other, id;
};

}  // namespace

struct DemoBuilders::Impl {
  Impl(Api& a, int count)
      : api(a),
        accounts(a.db()),
        presence_rows(a.db()),
        messages(a.db()),
        live_sessions(a.db()),
        rng(std::random_device{}()) {
    const auto now = now_ms();
    // Handles repeat once count exceeds the profile list: with 16 profiles, i = 17 uses
    // profiles()[1] and appends "-2" because 17 / 16 + 1 = 2.
    for (int i = 0; i < count; ++i) {
      const auto& p = profiles()[static_cast<std::size_t>(i) % profiles().size()];
      Builder b;
      b.profile = &p;
      b.handle = p.handle;
      b.name = p.name;
      if (i >= static_cast<int>(profiles().size())) {
        b.handle += "-" + std::to_string(i / profiles().size() + 1);
        b.name += " " + std::to_string(i / profiles().size() + 1);
      }
      // About three in four builders start online.
      b.online = pick(100) < 75;
      // Sessions began up to 239 minutes ago, so some start beyond the 120-minute deep-focus
      // threshold in publish.
      b.session_start = now - static_cast<std::int64_t>(pick(240)) * kMinute;
      b.next_change = now + static_cast<std::int64_t>(60 + pick(600)) * 1000;
      // Must run before publish, which reads branch and project.
      new_session(b);
      (void)accounts.ensure_user(b.handle, b.name, now - static_cast<std::int64_t>(pick(90)) * kDay);
      if (b.online) {
        publish(b, now);
        // About a third of online builders start with an agent session.
        if (pick(3) == 0) start_agent_session(b, now);
      } else {
        // Seen a while ago: shows as away until they come back.
        publish(b, now - static_cast<std::int64_t>(11 + pick(300)) * kMinute);
      }
      builders.push_back(std::move(b));
    }
    // Subscribing only after every builder exists means is_builder in the callbacks sees the full
    // list, and the vector is not resized afterwards.
    for (auto& b : builders) {
      inbox.push_back(api.events().bus().subscribe("user:" + b.handle, [this, handle = b.handle](
                                                                           const std::string& payload) {
        EventRow e;
        if (!decode_event(payload, e)) return;
        const auto data = json::parse(e.data, nullptr, false);
        if (data.is_discarded() || !data.contains("from") || !data["from"].is_string()) return;
        const std::string from = data["from"].get<std::string>();
        // Events sent by the builder itself or by another simulated builder are ignored, so
        // builders never react to one another.
        if (from == handle || is_builder(from)) return;
        std::lock_guard lock(mutex);
        const auto at = now_ms();
        // Messages are answered at the next step; pair requests are accepted after 3 s, guest
        // messages read after 1.5 s and calls declined after 5 s.
        if (e.kind == "message") {
          incoming.push_back({handle, from});
        } else if (e.kind == "pair" && data.value("request", false)) {
          tasks.push_back({Task::accept_pairing, at + 3000, handle, from, ""});
        } else if (e.kind == "guest_message") {
          tasks.push_back({Task::read_guest_messages, at + 1500, handle, from, ""});
        } else if (e.kind == "call" && data.contains("callId") && data["callId"].is_string()) {
          // No media here: let it ring a few seconds, then decline.
          tasks.push_back({Task::decline_call, at + 5000, handle, from, data["callId"].get<std::string>()});
        } else {
          // Other event kinds queue nothing and skip the notify.
          return;
        }
        wake.notify_all();
      }));
    }
  }

  bool is_builder(const std::string& handle) const {
    for (const auto& b : builders) {
      if (b.handle == handle) return true;
    }
    return false;
  }

  // The returned pointer stays valid because builders is never resized after construction.
  Builder* builder_named(const std::string& handle) {
    for (auto& b : builders) {
      if (b.handle == handle) return &b;
    }
    return nullptr;
  }

  // Uniform in [0, n - 1]; n must be at least 1, which holds since callers pass constants or
  // non-empty project lists.
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }

  void new_session(Builder& b) {
    const auto& p = *b.profile;
    b.project = p.projects[pick(static_cast<unsigned>(p.projects.size()))];
    b.branch = kBranches[pick(std::size(kBranches))];
    // Session ids run from "<handle>/agent-1000" to "<handle>/agent-9999".
    b.session_id = b.handle + "/agent-" + std::to_string(pick(9000) + 1000);
  }

  void publish(Builder& b, std::int64_t at) {
    const auto& p = *b.profile;
    // Floored at 1 minute; a session started 150 minutes ago on "feat-search" reports deep-focus,
    // while "fix-login-loop" reports debugging at any age.
    const auto minutes = std::max<std::int64_t>(1, (at - b.session_start) / kMinute);
    std::string phase = "coding";
    if (b.branch.rfind("fix", 0) == 0 || b.branch.rfind("hotfix", 0) == 0)
      phase = "debugging";
    else if (minutes > 120)
      phase = "deep-focus";
    json meta = {{"branch", b.branch},
                 {"model", p.model},
                 {"session_minutes", minutes},
                 {"tech_stack", p.languages},
                 {"tokens_in", 20000 + pick(400000)},
                 {"tokens_out", 5000 + pick(90000)},
                 {"phase", phase},
                 {"top_projects", p.projects},
                 {"recent_topics", p.topics},
                 {"weekly_sessions", 3 + pick(25)},
                 {"streak_days", 1 + pick(30)}};
    PresenceRow row;
    row.handle = b.handle;
    const bool main_branch = b.branch == "main" || b.branch == "master";
    row.working_on =
        std::string(kWork[pick(std::size(kWork))]) + " " + b.project + (main_branch ? "" : " on " + b.branch);
    row.project = b.project;
    // Marked as simulated, so nobody mistakes them for people.
    meta["demo"] = true;
    row.client_name = "quarn-demo";
    row.client_version = "0.5.9";
    row.sources = json::array({"demo"}).dump();
    row.metadata = meta.dump();
    row.updated_at = at;
    (void)presence_rows.upsert(row);
    // The cached presence is invalidated and the change announced so readers pick up the new row.
    const auto what = user_presence_change(b.handle);
    api.presence().invalidate(what);
    api.events().presence_changed(what);
  }

  // The record is keyed by session_id, so repeated calls within one session refresh the same
  // record with a new turn count and time.
  void start_agent_session(Builder& b, std::int64_t now) {
    json record = {{"project", b.project},
                   {"model", b.profile->model},
                   {"summary", "agent working on " + b.branch},
                   {"turnCount", 1 + pick(80)},
                   {"guestEnabled", pick(2) == 0},
                   {"badge", "🧠"},
                   {"displayName", b.name + "'s agent"}};
    (void)presence_rows.upsert_session(SessionRow{b.session_id, b.handle, record.dump(), now});
    b.agent_running = true;
  }

  // If going live yields no room, room stays empty and step posts no output for this builder.
  void set_live(Builder& b, bool live) {
    b.live = live;
    if (live) {
      auto room = go_live(api.deps(), b.handle);
      b.room = room ? *room : "";
      b.output_line = 0;
    } else {
      (void)stop_live(api.deps(), b.handle);
      b.room.clear();
    }
  }

  // The agent's session as its partner sees it: a few made-up turns, guest messages welcome.
  void share_session(Builder& b, std::int64_t now) {
    // The first call seeds a user and an assistant turn; later calls add an assistant turn one
    // time in three, and only the 12 newest turns are kept.
    if (b.turns.empty()) {
      b.turns.push_back({{"role", "user"}, {"content", "Let's get the " + b.branch + " branch green."}});
      b.turns.push_back({{"role", "assistant"}, {"content", kAgentTurns[pick(std::size(kAgentTurns))]}});
    } else if (pick(3) == 0) {
      b.turns.push_back({{"role", "assistant"}, {"content", kAgentTurns[pick(std::size(kAgentTurns))]}});
    }
    while (b.turns.size() > 12) b.turns.erase(b.turns.begin());
    json record = {{"turns", b.turns},          {"project", b.project},
                   {"model", b.profile->model}, {"summary", b.project + " on " + b.branch},
                   {"guestEnabled", true},      {"updatedAt", iso8601(now)}};
    (void)live_sessions.put(b.handle, record.dump(), now);
  }

  void run_task(const Task& t, std::int64_t now) {
    Builder* b = builder_named(t.builder);
    if (!b) return;
    switch (t.kind) {
      case Task::accept_pairing: {
        auto outcome = request_pairing(api.deps(), b->handle, t.other, "coding");
        // handed_off_to lets each person receive at most one scheduled handoff for the life of the
        // process; the lock is needed because tasks is shared with the subscription callbacks.
        if (outcome && *outcome == PairOutcome::paired && handed_off_to.insert(t.other).second) {
          std::lock_guard lock(mutex);
          tasks.push_back({Task::hand_off_to, now + 6000, b->handle, t.other, ""});
        }
        if (outcome && *outcome == PairOutcome::paired) share_session(*b, now);
        break;
      }
      case Task::hand_off_to: {
        // The handoff goes ahead only if the builder is still paired with the same person six
        // seconds later.
        auto partner = PairingStore(api.db()).partner_of(b->handle);
        if (!partner || !*partner || **partner != t.other) break;
        const json context = {{"summary", "Half-way through " + b->branch + " in " + b->project},
                              {"files_touched", {"src/session.ts", "src/retry.ts", "test/session.test.ts"}},
                              {"stuck_point", "the refresh test still fails on CI only"}};
        (void)hand_off(api.deps(), b->handle, t.other, "Finish " + b->branch + " in " + b->project, context);
        break;
      }
      case Task::read_guest_messages: {
        auto pending = GuestStore(api.db()).pending(b->handle, true, now, 20);
        if (!pending) break;
        // Each pending guest message becomes a user turn plus a canned assistant answer, and
        // share_session then stores them, trimmed to 12 turns.
        for (const auto& m : *pending) {
          b->turns.push_back({{"role", "user"}, {"content", "@" + m.sender + ": " + m.message}});
          b->turns.push_back(
              {{"role", "assistant"}, {"content", "Good idea, @" + m.sender + " — trying that now."}});
        }
        share_session(*b, now);
        break;
      }
      case Task::decline_call:
        (void)end_call(api.deps(), t.id, b->handle, t.other, CallEnd::declined);
        break;
    }
  }

  // Builder changes run without the lock; the lock is held only to drain incoming and the due
  // tasks, which then run outside it so callbacks are not blocked by database work.
  void step(std::int64_t now) {
    for (auto& b : builders) {
      // Going offline ends live output and the agent session; half the time the presence row is
      // removed (offline at once), otherwise it just ages. Offline lasts 120 to 1019 s, online 300
      // to 2699 s, and next_publish = now makes a returning builder publish in the same step.
      if (now >= b.next_change) {
        if (b.online) {
          if (b.live) set_live(b, false);
          (void)presence_rows.delete_session(b.session_id, b.handle);
          b.agent_running = false;
          // Some leave for good for a while (away), some quit the app (offline at once).
          if (pick(2) == 0) (void)presence_rows.remove(b.handle);
          api.presence().invalidate();
          api.events().presence_changed();
          b.online = false;
          b.next_change = now + static_cast<std::int64_t>(120 + pick(900)) * 1000;
        } else {
          b.online = true;
          b.session_start = now;
          new_session(b);
          b.next_change = now + static_cast<std::int64_t>(300 + pick(2400)) * 1000;
          b.next_publish = now;
        }
      }
      // One step in three posts the next build output line while live.
      if (b.live && !b.room.empty() && pick(3) == 0) {
        (void)post_chunk(api.deps(), b.room, kBuildOutput[b.output_line++ % std::size(kBuildOutput)]);
      }
      // Presence is refreshed every 30 to 119 s; a roll below 8 toggles live, and a roll of 85 or
      // more starts an agent session.
      if (b.online && now >= b.next_publish) {
        publish(b, now);
        b.next_publish = now + static_cast<std::int64_t>(30 + pick(90)) * 1000;
        const unsigned roll = pick(100);
        if (roll < 8) set_live(b, !b.live);
        if (roll >= 85 || b.agent_running) start_agent_session(b, now);  // start, or keep it fresh
        share_session(b, now);
      }
    }
    std::vector<std::pair<std::string, std::string>> arrived;
    std::vector<Task> due;
    {
      std::lock_guard lock(mutex);
      // The swap leaves incoming empty for the callbacks to refill.
      arrived.swap(incoming);
      for (auto it = tasks.begin(); it != tasks.end();) {
        if (it->due <= now) {
          due.push_back(std::move(*it));
          it = tasks.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& t : due) run_task(t, now);
    // Each arrival sends a typing event back to the sender and schedules a reply 2000 to 5999 ms
    // later.
    for (auto& [builder, sender] : arrived) {
      if (sender == builder) continue;
      (void)api.events().emit(sender, "typing",
                              json{{"from", builder}, {"handle", builder}, {"to", sender}}.dump());
      std::string text = kReplies[pick(std::size(kReplies))];
      std::string project = "my project";
      for (const auto& b : builders) {
        if (b.handle == builder) project = b.project;
      }
      // 9 is the length of "{project}"; only the first occurrence is replaced.
      if (auto at = text.find("{project}"); at != std::string::npos) text.replace(at, 9, project);
      replies.push_back({now + static_cast<std::int64_t>(2000 + pick(4000)), builder, sender, text});
    }
    // Due replies are dropped whether or not sending worked; only a successful send publishes its
    // event.
    for (auto it = replies.begin(); it != replies.end();) {
      if (it->due > now) {
        ++it;
        continue;
      }
      auto sent = messages.send(it->from, it->to, it->text, now);
      if (sent) api.events().publish(sent->second);
      it = replies.erase(it);
    }
  }

  // The mutex is held only around the wait, so step runs unlocked; the wait lasts up to 500 ms and
  // ends early once stopping is set.
  void run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      lock.unlock();
      step(now_ms());
      lock.lock();
      wake.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping; });
    }
  }

  // The Api reference must outlive this object; the stores are built on its database.
  Api& api;
  Accounts accounts;
  PresenceStore presence_rows;
  MessageStore messages;
  LiveSessionStore live_sessions;
  std::mt19937 rng;
  std::vector<Builder> builders;
  // Holds the user-channel subscriptions until the destructor clears them after the thread has
  // stopped.
  std::vector<Subscription> inbox;
  // Touched only by step on the worker thread, so it needs no lock.
  std::vector<Reply> replies;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::pair<std::string, std::string>> incoming;  // (builder, sender)
  std::vector<Task> tasks;                                    // guarded by `mutex`
  std::set<std::string> handed_off_to;                        // people who got a demo handoff
  bool stopping = false;
};

// Impl is fully built, with its data seeded and subscriptions made, before the thread starts
// stepping.
DemoBuilders::DemoBuilders(Api& api, int count) : impl_(std::make_unique<Impl>(api, count)) {
  thread_ = std::thread([this] { impl_->run(); });
}

// Setting stopping under the lock before notifying keeps the waiting thread from missing it; the
// join comes before clearing inbox, so subscriptions are released only once step can no longer
// run.
DemoBuilders::~DemoBuilders() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  thread_.join();
  impl_->inbox.clear();
}

}  // namespace quarn
