/*
 * Turns one stored presence row into the JSON entry that readers of the presence list see. Stored
 * JSON columns are parsed leniently and replaced by a fallback when absent or malformed, so a bad
 * metadata or sources value never stops an entry from being built. A paused person is rendered by
 * a recursive call on a stripped copy of their row, and a person who declares no mood may get one
 * from the phase their client reports.
 */
#include "service/src/routes/presence/presence_entry.h"

#include <map>

#include "service/src/clock.h"

namespace quarn {
namespace {

using nlohmann::json;

json or_null(const std::optional<std::string>& v) {
  // An absent value becomes JSON null rather than a missing key, so each entry carries the same
  // keys.
  return v ? json(*v) : json(nullptr);
}

// A mood for people who declare none, from the phase their client reports.
std::optional<std::string> mood_from_phase(const json& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  const auto it = metadata.find("phase");
  if (it == metadata.end() || !it->is_string()) return std::nullopt;
  // Several phases share one label ("deploying" shows as "shipping", "reviewing" as "exploring"),
  // and any phase not listed gives no mood at all.
  static const std::map<std::string, std::string> kLabels = {
      {"debugging", "debugging"}, {"deep-focus", "deep focus"}, {"shipping", "shipping"},
      {"deploying", "shipping"},  {"exploring", "exploring"},   {"reviewing", "exploring"}};
  const auto label = kLabels.find(it->get<std::string>());
  if (label == kLabels.end()) return std::nullopt;
  return label->second;
}

}  // namespace

std::string ago_text(std::int64_t age_ms) {
  if (age_ms < 60'000) return "just now";
  // Integer division truncates: an age of 330000 ms gives 330000 / 60000 = 5, so "5m ago", and
  // 3599999 ms still reads "59m ago".
  if (age_ms < 3'600'000) return std::to_string(age_ms / 60'000) + "m ago";
  if (age_ms < 86'400'000) return std::to_string(age_ms / 3'600'000) + "h ago";
  return std::to_string(age_ms / 86'400'000) + "d ago";
}

json stored_json_or(const std::optional<std::string>& text, json fallback) {
  if (!text) return fallback;
  // The third argument turns off exceptions, so malformed text yields a discarded value that is
  // replaced by the fallback.
  auto parsed = json::parse(*text, nullptr, false);
  return parsed.is_discarded() ? fallback : parsed;
}

json presence_entry(const PresenceRow& p, std::int64_t now, bool active) {
  if (p.paused_until > now) {
    // Paused: who they are and when they were seen, nothing of what they work on, whatever their
    // clients publish meanwhile.
    PresenceRow shown;
    shown.handle = p.handle;
    shown.display_name = p.display_name;
    shown.first_seen = p.first_seen;
    shown.updated_at = p.updated_at;
    json e = presence_entry(shown, now, active);
    e["paused"] = true;
    return e;
  }
  // With null as the fallback, missing or malformed metadata fails each is_object check below, so
  // model, inferred mood, client metadata and token activity all come out null.
  const json metadata = stored_json_or(p.metadata, nullptr);
  json e;
  e["handle"] = p.handle;
  e["displayName"] = p.display_name.value_or(p.handle);
  e["workingOn"] = p.working_on.value_or("");
  e["project"] = or_null(p.project);
  e["model"] = metadata.is_object() && metadata.contains("model") && metadata["model"].is_string()
                   ? metadata["model"]
                   : json(nullptr);
  e["ago"] = ago_text(now - p.updated_at);
  e["sources"] = stored_json_or(p.sources, json::array());
  if (p.mood) {
    e["mood"] = *p.mood;
    e["mood_inferred"] = false;
  } else if (auto inferred = mood_from_phase(metadata)) {
    e["mood"] = *inferred;
    e["mood_inferred"] = true;
  } else {
    e["mood"] = nullptr;
    e["mood_inferred"] = false;
  }
  // An away person is never shown as live or in a room, whatever their stored row says.
  e["isLive"] = active && p.is_live;
  e["roomId"] = active ? or_null(p.room_id) : json(nullptr);
  e["firstSeen"] = iso8601(p.first_seen);
  e["lastSeen"] = iso8601(p.updated_at);
  e["clientMetadata"] = metadata.is_object() ? metadata : json(nullptr);
  // Assigning a key to a null JSON value turns it into an object, so tokenActivity stays null
  // unless at least one numeric counter is present.
  json activity = nullptr;
  if (active && metadata.is_object()) {
    for (const char* key : {"tokens_in", "tokens_out"}) {
      if (metadata.contains(key) && metadata[key].is_number()) activity[key] = metadata[key];
    }
  }
  e["tokenActivity"] = activity;
  return e;
}

}  // namespace quarn
