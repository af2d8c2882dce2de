/*
 * Turns the coding profile into ordered JSON. Every field is written under a fixed key in
 * declaration order, so each record has the same shape, and absent optional texts become null.
 */
#include "context_extractor/coding_dna.h"

namespace kinlet::context {
namespace {

// Writing null keeps the key present instead of dropping it, so readers never have to test whether
// a key exists.
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json to_json(const TokenUsage& usage) {
  Json out = Json::object();
  out["input"] = usage.input;
  out["output"] = usage.output;
  return out;
}

Json to_json(const CodingDNA& profile) {
  Json out = Json::object();
  out["active_project"] = optional_text(profile.active_project);
  out["branch"] = optional_text(profile.branch);
  out["model"] = optional_text(profile.model);
  out["session_minutes"] = profile.session_minutes;
  out["tokens_today"] = to_json(profile.tokens_today);
  out["top_projects"] = profile.top_projects;
  out["top_languages"] = profile.top_languages;
  out["recent_topics"] = profile.recent_topics;
  out["weekly_sessions"] = profile.weekly_sessions;
  out["streak_days"] = profile.streak_days;
  out["stuck_signal"] = profile.stuck_signal;
  out["projects_known"] = profile.projects_known;
  return out;
}

}  // namespace kinlet::context
