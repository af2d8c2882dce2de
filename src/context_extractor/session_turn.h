// One turn of the latest agent conversation.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kinlet::context {

struct SessionTurn {
  std::string role;  // "user" or "assistant"
  std::string text;  // at most 2000 characters, never empty

  bool operator==(const SessionTurn&) const = default;
};

nlohmann::ordered_json to_json(const SessionTurn& turn);
nlohmann::ordered_json to_json(const std::vector<SessionTurn>& turns);

}  // namespace kinlet::context
