// How stored events travel on the bus: the channel of each recipient and the payload's form.
#pragma once

#include <string>

#include "service/src/bus/event_store.h"

namespace quarn {

// The bus channel that carries events for one recipient ("*" is everyone).
std::string channel_for(const std::string& recipient);
// The channels that carry stored events: a user's and everyone's.
bool is_event_channel(const std::string& channel);

// Bus payload: "<id> <kind> <recipient>\n<data>"; data is one line of JSON.
std::string encode_event(const EventRow& e);
bool decode_event(const std::string& payload, EventRow& out);

}  // namespace quarn
