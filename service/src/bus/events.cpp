/*
 * Maps recipients to bus channels, turns events into a one-line header plus data and back, and
 * stores each emitted event before publishing it. emit returns the store's error without
 * publishing anything; publish sends on the recipient's channel, unless the test hold, read once
 * from the environment when Events is built, delays or drops events of its kind.
 */
#include "service/src/bus/events.h"

#include <cstdlib>
#include <thread>

#include "service/src/clock.h"

namespace quarn {

std::string channel_for(const std::string& recipient) {
  // "*" maps to "everyone"; any other recipient gets the "user:" prefix, so recipient 42 travels
  // on "user:42".
  return recipient == kEveryone ? std::string("everyone") : "user:" + recipient;
}

bool is_event_channel(const std::string& channel) {
  return channel == channel_for(kEveryone) || channel.rfind("user:", 0) == 0;
}

std::string encode_event(const EventRow& e) {
  return std::to_string(e.id) + " " + e.kind + " " + e.recipient + "\n" + e.data;
}

bool decode_event(const std::string& payload, EventRow& out) {
  const auto newline = payload.find('\n');
  if (newline == std::string::npos) return false;
  const std::string head = payload.substr(0, newline);
  const auto first = head.find(' ');
  // The second space is searched after the first; when there is no first space, searching from
  // npos also yields npos and the check below rejects it.
  const auto second = head.find(' ', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  try {
    // Only the id can fail to parse. For "7 joined 42\n{}" the result is id 7, kind "joined",
    // recipient "42" and data "{}"; the recipient takes everything after the second space, spaces
    // included.
    out.id = std::stoll(head.substr(0, first));
  } catch (...) {
    return false;
  }
  out.kind = head.substr(first + 1, second - first - 1);
  out.recipient = head.substr(second + 1);
  out.data = payload.substr(newline + 1);
  return true;
}

std::optional<PublishHoldForTests> PublishHoldForTests::from_environment() {
  const char* value = std::getenv("QUARN_TEST_HOLD_PUBLISH");
  if (!value) return std::nullopt;
  const std::string text = value;
  const auto equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return std::nullopt;
  PublishHoldForTests hold{text.substr(0, equals), std::nullopt};
  const std::string how = text.substr(equals + 1);
  // Any text other than "drop" goes through atoll, so a value that is not a number gives a zero
  // delay.
  if (how != "drop") hold.delay = std::chrono::milliseconds(std::atoll(how.c_str()));
  return hold;
}

void Events::publish(const EventRow& e) {
  if (hold_ && hold_->kind == e.kind) {
    // No delay means drop: the event stays stored but is never published.
    if (!hold_->delay) return;
    // The delay sleeps on the caller's thread, holding up emit's return as well.
    std::this_thread::sleep_for(*hold_->delay);
  }
  bus_.publish(channel_for(e.recipient), encode_event(e));
}

kinlet::Result<EventRow> Events::emit(const std::string& recipient, const std::string& kind,
                                      const std::string& data) {
  auto row = store_.append(recipient, kind, data, now_ms());
  // A failed append is returned as it is, and nothing is published.
  if (!row) return row;
  publish(*row);
  return row;
}

}  // namespace quarn
