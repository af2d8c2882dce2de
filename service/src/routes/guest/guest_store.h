// Guest messages: text typed into someone's agent session, queued until their app delivers it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/src/routes/pairing/waiting_quota.h"
#include "service/src/store/database.h"

namespace quarn {

struct GuestMessageRow {
  std::int64_t id = 0;
  std::string sender, message;
  std::int64_t created_at = 0;
};

class GuestStore {
 public:
  explicit GuestStore(Database& db) : db_(db) {}
  // The recipient's undelivered messages from `sender`, and from everyone but the recipient.
  kinlet::Result<WaitingCounts> waiting_for(const std::string& recipient, const std::string& sender);
  kinlet::Result<std::int64_t> add(const std::string& sender, const std::string& recipient,
                                   const std::string& message, std::int64_t now);
  // The recipient's undelivered messages, oldest first; with `deliver` they are marked delivered in
  // the same step, so a message is handed out as delivered exactly once.
  kinlet::Result<std::vector<GuestMessageRow>> pending(const std::string& recipient, bool deliver,
                                                       std::int64_t now, int limit);
  // Marks exactly these of the recipient's messages delivered (ids addressed to others are untouched).
  kinlet::Status deliver(const std::string& recipient, const std::vector<std::int64_t>& ids,
                         std::int64_t now);
  kinlet::Status prune(std::int64_t delivered_before, std::int64_t undelivered_before);

 private:
  Database& db_;
};

}  // namespace quarn
