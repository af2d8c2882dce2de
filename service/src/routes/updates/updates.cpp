// Update checks: the newest release for a target from the releases directory. Each release is one
// JSON file: {"version", "notes", "pub_date", "platforms": {"<target>": {"url", "signature"}}}.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "service/src/http/responses.h"
#include "service/src/routes/deps.h"
#include "service/src/routes/families.h"

namespace quarn {
namespace {

// "1.2.3" (an optional leading "v"; anything after "-" or "+" ignored) as numbers.
std::optional<std::vector<long>> version_numbers(std::string text) {
  // A leading "v" is dropped and the text is cut at the first "-" or "+", so "v1.4.0-beta+7" is
  // read as "1.4.0". With neither sign, find_first_of gives npos and substr keeps the whole text.
  if (!text.empty() && text.front() == 'v') text.erase(0, 1);
  text = text.substr(0, text.find_first_of("-+"));
  std::vector<long> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, '.');) {
    // Each dot-separated part must be 1 to 9 digits, so stol cannot overflow a long. "1..2", "1.x"
    // and "-1" are all refused.
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    out.push_back(std::stol(part));
  }
  if (out.empty()) return std::nullopt;
  while (out.size() < 3) out.push_back(0);
  return out;
}

HttpResponse update_check(Deps& deps, const Call& call) {
  const HttpRequest& request = call.request;
  const auto target = request.query.find("target");
  const auto current = request.query.find("current_version");
  // An empty current_version gets past this check but is then refused by version_numbers.
  if (target == request.query.end() || target->second.empty() || current == request.query.end()) {
    return error_response(400, "target and current_version are required");
  }
  const auto running = version_numbers(current->second);
  if (!running) return error_response(400, "current_version is not a version");
  // No body and no content type. This is the answer for "nothing newer", and also when no releases
  // directory is configured.
  HttpResponse none;
  none.status = 204;
  none.content_type.clear();
  if (deps.config.releases_dir.empty()) return none;
  std::error_code ec;
  std::optional<std::vector<long>> best_version;
  json best;
  // Errors go to ec, so a missing or unreadable directory ends the loop at once and the answer is
  // 204. Files that fail to parse (parse is told not to throw) are skipped.
  for (const auto& entry : std::filesystem::directory_iterator(deps.config.releases_dir, ec)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    const auto release = json::parse(in, nullptr, false);
    if (release.is_discarded() || !release.is_object() || !release.contains("version") ||
        !release["version"].is_string()) {
      continue;
    }
    const auto version = version_numbers(release["version"].get<std::string>());
    // Only versions strictly above the running one and above the best found so far are kept. Of
    // two files with equal versions, the first in directory order wins.
    if (!version || *version <= *running || (best_version && *version <= *best_version)) continue;
    const auto platforms = release.find("platforms");
    if (platforms == release.end() || !platforms->is_object() || !platforms->contains(target->second))
      continue;
    const auto& platform = (*platforms)[target->second];
    // A newer release without url and signature for this target is passed over, so an older
    // release that has them can still be offered.
    if (!platform.contains("url") || !platform.contains("signature")) continue;
    best_version = version;
    // version is the release's own text, not the normalised numbers. Missing notes and pub_date
    // become empty strings.
    best = {{"version", release["version"]},
            {"notes", release.value("notes", "")},
            {"pub_date", release.value("pub_date", "")},
            {"url", platform["url"]},
            {"signature", platform["signature"]}};
  }
  if (!best_version) return none;
  return json_response(200, best);
}

}  // namespace

void register_update_routes(RouteTable& table) {
  table.add(
      {.method = "GET", .path = "/api/kinlet-update", .access = Access::anyone, .handler = update_check});
}

}  // namespace quarn
