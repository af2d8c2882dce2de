// Invite codes: each user's share links and who a code belongs to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/src/store/database.h"

namespace quarn {

struct InviteRow {
  std::string code, status;
};

class InviteStore {
 public:
  explicit InviteStore(Database& db) : db_(db) {}
  kinlet::Result<std::vector<InviteRow>> of(const std::string& owner);
  kinlet::Status create(const std::string& owner, const std::string& code, std::int64_t now);
  kinlet::Result<std::optional<std::string>> owner(const std::string& code);

 private:
  Database& db_;
};

}  // namespace quarn
