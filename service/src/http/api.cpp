/*
 * Builds one instance's shared parts and runs its two kinds of clean-up. maintain prunes events
 * older than a day, expired sign-in states and each family's infrequent clean-ups. sweep runs the
 * frequent ones, and a call made while another sweep runs returns at once. A failed clean-up is
 * only logged to stderr.
 */
#include "service/src/http/api.h"

#include <cstdio>

#include "service/src/auth/crypto.h"
#include "service/src/clock.h"
#include "service/src/routes/families.h"

namespace quarn {
namespace {

void report_cleanup(const char* what, const kinlet::Status& done) {
  if (!done) std::fprintf(stderr, "[service] clean-up of %s failed: %s\n", what, done.error().c_str());
}

}  // namespace

// When the config gives no state secret, a fresh random one is made, so it differs on every start.
Api::Api(const Config& config, Database& db, EventBus& bus, Metrics& metrics, HttpFetch fetch)
    : config_(config),
      db_(db),
      metrics_(metrics),
      events_(db, bus),
      presence_(db, bus, std::chrono::milliseconds(config.presence_every_ms)),
      identity_(db, bus, config.token_ttl_seconds * 1000, config.refresh_window_seconds * 1000),
      deps_{config,           db,
            events_,          presence_,
            identity_,        metrics,
            std::move(fetch), config.state_secret.empty() ? random_hex(32) : config.state_secret},
      router_(route_table(), deps_) {}

void Api::maintain() {
  const auto now = now_ms();
  report_cleanup("events", events_.store().prune(now - kDay));
  report_cleanup("sign-in states", identity_.accounts().prune(now));
  for (const auto& cleanup : router_.table().cleanups()) {
    if (!cleanup.frequent) report_cleanup(cleanup.what, cleanup.run(deps_, now));
  }
}

void Api::sweep() {
  // exchange returns true while another sweep holds the flag; the Done guard clears it on every
  // exit, including a throw.
  if (sweeping_.exchange(true)) return;
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{sweeping_};
  const auto now = now_ms();
  for (const auto& cleanup : router_.table().cleanups()) {
    if (cleanup.frequent) report_cleanup(cleanup.what, cleanup.run(deps_, now));
  }
}

}  // namespace quarn
