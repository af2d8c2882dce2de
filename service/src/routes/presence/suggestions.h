// People to pair with: others in the presence list who share one's languages, projects or topics
// (from the metadata their clients report), then anyone building right now.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "service/src/routes/presence/presence_store.h"

namespace quarn {

struct Suggestion {
  std::string handle;
  bool online = false;
  std::vector<std::string> reasons;
};

// The best `limit` for `me`: most in common first, then those online, then the most recently seen.
kinlet::Result<std::vector<Suggestion>> suggest_peers(PresenceStore store, const std::string& me, int limit);

}  // namespace quarn
