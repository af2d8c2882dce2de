// Stored events reach a stream once each and in id order, whichever instance stored them and
// whenever (or whether) their publish arrives. One instance holds back, or drops, the publish of
// every typing notice it stores (the bus's test hook, QUARN_TEST_HOLD_PUBLISH), while the events
// stored after it elsewhere are published at once. In the engines stage that is two instances on
// PostgreSQL + Redis; elsewhere one instance on SQLite plays both parts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "tests/service/engines_env.h"
#include "tests/service/service_harness.h"

namespace quarn::test {
namespace {

using nlohmann::json;

std::vector<std::string> instance_args() {
  return {"--dev-login",    "--rate-limit",       "0",      "--write-rate", "0",
          "--state-secret", "shared-test-secret", "--quiet"};
}

// An instance started with the publish of one kind of event held back as `hold` says.
std::unique_ptr<ServiceProcess> start_holding(const std::string& hold) {
  ::setenv("QUARN_TEST_HOLD_PUBLISH", hold.c_str(), 1);
  auto process = std::make_unique<ServiceProcess>(instance_args());
  ::unsetenv("QUARN_TEST_HOLD_PUBLISH");
  return process;
}

// The next named event, which must be `kind`; answers its id (empty when it is not).
std::string expect_next(SseClient& stream, const std::string& kind, const std::string& what) {
  const auto e = stream.next_event();
  if (!e) {
    ADD_FAILURE() << "no event where " << what << " should be";
    return "";
  }
  if (e->event != kind) {
    ADD_FAILURE() << "expected " << what << " (" << kind << "), got " << e->event << " " << e->id << " "
                  << e->data;
    return "";
  }
  return e->id;
}

struct HoldCase {
  const char* name;
  const char* hold;
};

TEST(EventOrder, EachEventOnceInIdOrderWhateverThePublishOrder) {
  const HoldCase cases[] = {
      {"a publish that arrives late", "typing=1500"},
      {"a publish that never comes (the instance died after its commit)", "typing=drop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto holding = start_holding(c.hold);
    std::unique_ptr<ServiceProcess> other;
    if (engines_available()) other = std::make_unique<ServiceProcess>(instance_args());
    ServiceProcess& a = *holding;
    ServiceProcess& b = other ? *other : *holding;
    const auto alice = unique_handle("held"), bob = unique_handle("reader"), carol = unique_handle("prompt");
    const auto ta = a.sign_in(alice), tb = b.sign_in(bob), tc = b.sign_in(carol);
    const auto message = [&](ServiceProcess& via, const std::string& token, const std::string& body) {
      ASSERT_EQ(via.post("/api/messages", json{{"to", bob}, {"body", body}}.dump(), token).status, 201);
    };

    std::optional<SseClient> stream;
    stream.emplace(b.port(), "/api/v2/messages/stream?token=" + tb);
    const std::string opened_at = stream->ready_id();
    ASSERT_FALSE(opened_at.empty());
    // Alice's typing notice is stored through A; its publish is late or never comes.
    std::thread typing([&] { a.post("/api/typing", json{{"to", bob}}.dump(), ta); });
    std::string typing_id;
    const bool stored = eventually([&] {
      SseClient probe(b.port(), "/api/v2/messages/stream?token=" + tb, {{"Last-Event-ID", opened_at}});
      const auto e = probe.next_event(std::chrono::milliseconds(300));
      if (e && e->event == "typing") typing_id = e->id;
      return !typing_id.empty();
    });
    if (!stored) typing.join();
    ASSERT_TRUE(stored) << "the typing notice was never stored";
    // Carol's message is stored after it, through B, and published at once.
    message(b, tc, "after the typing notice");
    EXPECT_EQ(expect_next(*stream, "typing", "the typing notice"), typing_id);
    const auto first = expect_next(*stream, "message", "the message stored after it");
    EXPECT_GT(std::stoll("0" + first), std::stoll(typing_id));
    typing.join();  // the late publish has gone out by now: it must not be written again
    message(b, tc, "after the late publish");
    const auto second = expect_next(*stream, "message", "the next message, with no repeat before it");
    EXPECT_GT(std::stoll("0" + second), std::stoll("0" + first));

    // Resuming from the last id written, on the other instance, brings what follows once each.
    const std::string resume = second;
    stream.reset();
    stream.emplace(a.port(), "/api/v2/messages/stream?token=" + tb, HeaderList{{"Last-Event-ID", resume}});
    message(b, tc, "while resuming, through B");
    message(a, ta, "while resuming, through A");
    const auto third = expect_next(*stream, "message", "the first message after resuming");
    const auto fourth = expect_next(*stream, "message", "the second message after resuming");
    EXPECT_GT(std::stoll("0" + third), std::stoll("0" + resume));
    EXPECT_GT(std::stoll("0" + fourth), std::stoll("0" + third));
  }
}

}  // namespace
}  // namespace quarn::test
