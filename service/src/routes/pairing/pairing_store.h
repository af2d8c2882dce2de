// Pairings: two users who both asked to pair with each other. A request waits until the other side
// asks back; each user has at most one partner.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/src/store/database.h"

namespace quarn {

enum class PairOutcome {
  paired,     // the other side had asked too (or the two were already paired)
  pending,    // asked; waiting for the other side
  busy_me,    // the caller is paired with someone else
  busy_them,  // the other side is paired with someone else
};

// What a stop ended: the caller's pairing (with `partner`) and their waiting request (to `asked`).
struct PairStop {
  std::optional<std::string> partner, asked;
};

// A request waiting for its addressee.
struct PairRequest {
  std::string from, mode;
  std::int64_t at = 0;
};

class PairingStore {
 public:
  explicit PairingStore(Database& db) : db_(db) {}

  kinlet::Result<std::optional<std::string>> partner_of(const std::string& handle);
  // Whom the caller has asked and is waiting for, if anyone.
  kinlet::Result<std::optional<std::string>> pending_of(const std::string& handle);
  kinlet::Result<PairOutcome> start(const std::string& me, const std::string& them, const std::string& mode,
                                    std::int64_t now);
  // Ends the caller's pairing (for both) and withdraws their request.
  kinlet::Result<PairStop> stop(const std::string& me);
  // Removes `requester`'s waiting request to `me`; false when there is none.
  kinlet::Result<bool> decline(const std::string& me, const std::string& requester);
  // The requests waiting for `me`, newest first.
  kinlet::Result<std::vector<PairRequest>> requests_to(const std::string& me);
  kinlet::Status prune(std::int64_t requests_before);

 private:
  Database& db_;
};

}  // namespace quarn
