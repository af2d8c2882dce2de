// One person's entry in the presence list, as JSON: what they work on, their mood (declared, or
// read from the phase their client reports), whether they are live, and how long ago they were seen.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "service/src/routes/presence/presence_store.h"

namespace quarn {

// "just now", "5m ago", "3h ago", "2d ago".
std::string ago_text(std::int64_t age_ms);

// Stored JSON text, or `fallback` when there is none or it does not parse.
nlohmann::json stored_json_or(const std::optional<std::string>& text, nlohmann::json fallback);

// `active`: seen within kActiveFor (live rooms and token activity show only then). While the user's
// pause lasts (`paused_until` after `now`) the entry shows only that, marked "paused".
nlohmann::json presence_entry(const PresenceRow& p, std::int64_t now, bool active);

}  // namespace quarn
