/*
 * Hides blocked people from a copy of the board's full list by parsing it, dropping matching
 * active, away and session items, and rewriting the version into a mirrored lineage. Each call
 * builds a new body.
 */
#include "service/src/routes/presence/presence_filter.h"

#include <nlohmann/json.hpp>

#include "service/src/routes/presence/presence_version.h"

namespace quarn {
namespace {

using nlohmann::json;

// Another lineage, never equal to the board's: each hexadecimal digit d becomes 15 - d.
std::string mirrored(const std::string& version) {
  auto parsed = parse_version(version);
  // A version that does not parse is passed through unchanged.
  if (!parsed) return version;
  for (char& c : parsed->lineage) {
    // OR-ing 0x20 lowercases a letter digit, so 'A' and 'a' both give 10, which mirrors to 5
    // ('5'), while '3' mirrors to 12 ('c').
    const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    const int m = 15 - d;
    c = static_cast<char>(m < 10 ? '0' + m : 'a' + m - 10);
  }
  return version_text(*parsed);
}

void drop(json& list, const char* key, const HiddenSet& hidden) {
  if (!list.is_array()) return;
  json kept = json::array();
  for (auto& item : list) {
    // Items without a string under `key` are always kept.
    if (item.is_object() && item.contains(key) && item[key].is_string() &&
        hidden.contains(item[key].get<std::string>())) {
      continue;
    }
    kept.push_back(std::move(item));
  }
  list = std::move(kept);
}

}  // namespace

std::shared_ptr<const PresenceBody> presence_without(const PresenceBody& full, const HiddenSet& hidden,
                                                     bool answers_since) {
  json answer = json::parse(full.json(), nullptr, false);
  // Text that does not parse as an object is copied back unfiltered.
  if (!answer.is_object()) return std::make_shared<const PresenceBody>(full.json());
  drop(answer["active"], "handle", hidden);
  drop(answer["away"], "handle", hidden);
  drop(answer["sessions"], "parent", hidden);
  if (answer.contains("version") && answer["version"].is_string())
    answer["version"] = mirrored(answer["version"].get<std::string>());
  if (answers_since) answer["full"] = true;
  return std::make_shared<const PresenceBody>(answer.dump());
}

}  // namespace quarn
