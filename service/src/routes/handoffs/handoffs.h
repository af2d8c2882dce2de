// Passing a session on: stores the handoff for its addressee and tells their app.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "service/src/routes/deps.h"

namespace quarn {

kinlet::Result<std::string> hand_off(Deps& deps, const std::string& from, const std::string& to,
                                     const std::string& summary, const nlohmann::json& context);

}  // namespace quarn
