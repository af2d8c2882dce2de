// The coding profile: what the user works on now and how they have been working lately.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kinlet::context {

using Json = nlohmann::ordered_json;

struct TokenUsage {
  uint64_t input = 0;
  uint64_t output = 0;

  bool operator==(const TokenUsage&) const = default;
};

// Every field starts at its default; each extraction step fills what it can, so a record is always
// complete even when the database is missing or half readable.
struct CodingDNA {
  std::optional<std::string> active_project;
  std::optional<std::string> branch;
  std::optional<std::string> model;
  uint64_t session_minutes = 0;
  TokenUsage tokens_today;
  std::vector<std::string> top_projects;
  std::vector<std::string> top_languages;
  std::vector<std::string> recent_topics;
  uint32_t weekly_sessions = 0;
  uint32_t streak_days = 0;
  bool stuck_signal = false;
  std::vector<std::string> projects_known;

  bool operator==(const CodingDNA&) const = default;
};

// Keys in field order; absent optionals are written as null.
Json to_json(const TokenUsage& usage);
Json to_json(const CodingDNA& profile);

}  // namespace kinlet::context
