// Handoffs as stored: a session's state passed to its addressee, kept until they accept or decline
// it (or for kHandoffKeptFor).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "service/src/clock.h"
#include "service/src/routes/pairing/waiting_quota.h"
#include "service/src/store/database.h"

namespace quarn {

inline constexpr std::int64_t kHandoffKeptFor = 7 * kDay;

class HandoffStore {
 public:
  explicit HandoffStore(Database& db) : db_(db) {}

  // The recipient's handoffs from `sender`, and from everyone but the recipient.
  kinlet::Result<WaitingCounts> waiting_for(const std::string& recipient, const std::string& sender);
  kinlet::Status add(const std::string& id, const std::string& sender, const std::string& recipient,
                     const std::string& summary, const std::string& context, std::int64_t now);
  // id, sender, summary, created_at of the recipient's handoffs, oldest first.
  kinlet::Result<SqlRows> of(const std::string& recipient);
  // Removes the handoff when it is addressed to `recipient`; answers its sender and context, or none
  // when there is no such handoff for them.
  kinlet::Result<std::optional<std::pair<std::string, std::string>>> take(const std::string& id,
                                                                          const std::string& recipient);
  kinlet::Result<bool> exists(const std::string& id);
  kinlet::Status prune(std::int64_t before);

 private:
  Database& db_;
};

}  // namespace quarn
