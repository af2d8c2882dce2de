#include "service/src/bus/events.h"

#include "service/src/clock.h"

namespace quarn {

std::string channel_for(const std::string& recipient) {
  return recipient == kEveryone ? std::string("everyone") : "user:" + recipient;
}

std::string encode_event(const EventRow& e) {
  return std::to_string(e.id) + " " + e.kind + " " + e.recipient + "\n" + e.data;
}

bool decode_event(const std::string& payload, EventRow& out) {
  const auto newline = payload.find('\n');
  if (newline == std::string::npos) return false;
  const std::string head = payload.substr(0, newline);
  const auto first = head.find(' ');
  const auto second = head.find(' ', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  try {
    out.id = std::stoll(head.substr(0, first));
  } catch (...) {
    return false;
  }
  out.kind = head.substr(first + 1, second - first - 1);
  out.recipient = head.substr(second + 1);
  out.data = payload.substr(newline + 1);
  return true;
}

kinlet::Result<EventRow> Events::emit(const std::string& recipient, const std::string& kind,
                                      const std::string& data) {
  auto row = store_.append(recipient, kind, data, now_ms());
  if (!row) return row;
  publish(*row);
  return row;
}

}  // namespace quarn
