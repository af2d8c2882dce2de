// Calls as stored: who calls whom, the status both sides poll, the SDP each side posted and their
// ICE candidates. Signalling lives as long as the call: unanswered calls end after kRingFor, every
// call after kCallFor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/src/clock.h"
#include "service/src/store/database.h"

namespace quarn {

inline constexpr std::int64_t kRingFor = 2 * kMinute;  // unanswered calls end after this
inline constexpr std::int64_t kCallFor = kHour;        // every call's signalling ends after this

struct CallRow {
  std::string id, caller, callee, status;
  std::optional<std::string> offer, answer;
  std::int64_t created_at = 0;
};

// What the parties see: a ringing call nobody answered in time, or any call past its life, is over.
std::string effective_status(const CallRow& c, std::int64_t now);

class CallStore {
 public:
  explicit CallStore(Database& db) : db_(db) {}

  kinlet::Status create(const CallRow& c);
  kinlet::Result<std::optional<CallRow>> find(const std::string& id);
  // The newest call ringing for `callee` whose offer is there to answer.
  kinlet::Result<std::optional<CallRow>> ringing_for(const std::string& callee, std::int64_t since);
  // Stores the caller's offer or (marking the call answered) the callee's answer; false when the call
  // was no longer ringing or answered.
  kinlet::Result<bool> post_sdp(const std::string& id, bool answer, const std::string& sdp, std::int64_t now);
  // Moves a ringing or answered call to `status` ("ended" or "rejected"); false when it was over already.
  kinlet::Result<bool> end(const std::string& id, const std::string& status, std::int64_t now);
  // Ends the caller's earlier calls that are still ringing (a new call replaces them); answers them.
  kinlet::Result<std::vector<CallRow>> end_ringing_from(const std::string& caller, std::int64_t now);
  // Ends the calls still ringing between the two, either way; answers them.
  kinlet::Result<std::vector<CallRow>> end_ringing_between(const std::string& a, const std::string& b,
                                                           std::int64_t now);
  // Ends the calls still ringing that started before `before`; answers those this call ended (an
  // instance racing another ends each call once).
  kinlet::Result<std::vector<CallRow>> end_unanswered(std::int64_t before, std::int64_t now);
  // False when the call already holds its most candidates from this side.
  kinlet::Result<bool> add_candidate(const std::string& id, const std::string& sender,
                                     const std::string& text);
  kinlet::Result<SqlRows> candidates_from(const std::string& id, const std::string& sender);
  kinlet::Status prune(std::int64_t before);

 private:
  // Ends the ringing calls that `which` (a fixed SQL condition) selects; `params` are the time of
  // the end, then the condition's.
  kinlet::Result<std::vector<CallRow>> end_ringing(const std::string& which,
                                                   const std::vector<SqlValue>& params);
  Database& db_;
};

}  // namespace quarn
