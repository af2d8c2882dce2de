// extract_coding_context and extract_recent_turns: the activity database, read on the blocking pool.
#include "context_extractor/context_extractor.h"
#include "main/command.h"

namespace kinlet::app {
namespace {

// Used when extract_recent_turns gets no limit argument.
constexpr uint64_t kDefaultTurnLimit = 10;

}  // namespace

std::vector<Command> context_commands() {
  std::vector<Command> commands;
  // Runs on the blocking pool; if the worker fails, the answer is a default CodingDNA as JSON.
  commands.push_back({.name = "extract_coding_context",
                      .runs_on = RunsOn::Blocking,
                      .args = {},
                      .body =
                          [](const Args&, CommandEnv&) {
                            return Answer::success(context::to_json(context::extract_coding_context()));
                          },
                      .fallback = [] { return context::to_json(context::CodingDNA{}); }});
  // Its fallback answers an empty JSON array, so a failed worker still answers a list.
  commands.push_back({.name = "extract_recent_turns",
                      .runs_on = RunsOn::Blocking,
                      .args = {{"limit", ArgKind::OptionalNonNegativeInteger}},
                      .body =
                          [](const Args& args, CommandEnv&) {
                            // The dispatcher has already refused negative and fractional limits.
                            auto given = args.find("limit");
                            // The limit is read only when one is given: {"limit":3} reads 3, and
                            // {} uses 10.
                            const uint64_t limit =
                                given == args.end() ? kDefaultTurnLimit : given->second.get<uint64_t>();
                            return Answer::success(context::to_json(context::extract_recent_turns(limit)));
                          },
                      .fallback = [] { return Json::array(); }});
  return commands;
}

}  // namespace kinlet::app
