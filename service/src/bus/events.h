// Stream events: stored first (so a reconnecting stream can replay them), then fanned out.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "service/src/bus/event_bus.h"
#include "service/src/bus/event_sequencer.h"
#include "service/src/bus/event_store.h"
#include "service/src/bus/event_wire.h"

namespace quarn {

inline constexpr const char* kPresenceChannel = "presence";

// Test hook, from QUARN_TEST_HOLD_PUBLISH="<kind>=<milliseconds>" or "<kind>=drop": every event of
// that kind is published that long after it is stored, or never, as by an instance that stalls, or
// dies, between its commit and its publish. Unset outside tests.
struct PublishHoldForTests {
  std::string kind;
  std::optional<std::chrono::milliseconds> delay;  // none: the publish is dropped
  static std::optional<PublishHoldForTests> from_environment();
};

class Events {
 public:
  Events(Database& db, EventBus& bus)
      : store_(db),
        bus_(bus),
        sequencer_(bus, store_, EventSequencer::Timing{}),
        hold_(PublishHoldForTests::from_environment()) {}
  kinlet::Result<EventRow> emit(const std::string& recipient, const std::string& kind,
                                const std::string& data);
  void publish(const EventRow& e);
  // `what` names what changed (see the presence board); "changed" is anything.
  void presence_changed(const std::string& what = "changed") { bus_.publish(kPresenceChannel, what); }
  EventBus& bus() { return bus_; }
  EventStore& store() { return store_; }
  // Stored events in id order, for the streams.
  EventSequencer& sequencer() { return sequencer_; }

 private:
  EventStore store_;
  EventBus& bus_;
  EventSequencer sequencer_;
  std::optional<PublishHoldForTests> hold_;
};

}  // namespace quarn
