/*
 * Turns one conversation turn, or a list of them in the same order, into ordered JSON objects with
 * "role" before "text".
 */
#include "context_extractor/session_turn.h"

namespace kinlet::context {

nlohmann::ordered_json to_json(const SessionTurn& turn) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["role"] = turn.role;
  out["text"] = turn.text;
  return out;
}

nlohmann::ordered_json to_json(const std::vector<SessionTurn>& turns) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& turn : turns) out.push_back(to_json(turn));
  return out;
}

}  // namespace kinlet::context
