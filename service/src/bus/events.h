// Stream events: stored first (so a reconnecting stream can replay them), then fanned out.
#pragma once

#include <string>

#include "service/src/bus/event_bus.h"
#include "service/src/bus/event_store.h"

namespace quarn {

// The bus channel that carries events for one recipient ("*" is everyone).
std::string channel_for(const std::string& recipient);
inline constexpr const char* kPresenceChannel = "presence";

// Bus payload: "<id> <kind>\n<data>"; data is one line of JSON.
std::string encode_event(const EventRow& e);
bool decode_event(const std::string& payload, EventRow& out);

class Events {
 public:
  Events(Database& db, EventBus& bus) : store_(db), bus_(bus) {}
  kinlet::Result<EventRow> emit(const std::string& recipient, const std::string& kind,
                                const std::string& data);
  void publish(const EventRow& e) { bus_.publish(channel_for(e.recipient), encode_event(e)); }
  // `what` names what changed (see the presence board); "changed" is anything.
  void presence_changed(const std::string& what = "changed") { bus_.publish(kPresenceChannel, what); }
  EventBus& bus() { return bus_; }
  EventStore& store() { return store_; }

 private:
  EventStore store_;
  EventBus& bus_;
};

}  // namespace quarn
