// The stored stream events: every notice is written before it is fanned out, so a stream that
// reconnects (or an instance that missed a bus delivery) can replay what it missed. Ids come from
// the event clock in commit order: once an id is committed, so is every smaller one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/src/store/database.h"

namespace quarn {

struct EventRow {
  std::int64_t id = 0;                // 0: a notice that is not stored (never replayed)
  std::string recipient, kind, data;  // data: JSON object
};

// A recipient of "*" is everyone (broadcast notices such as someone going live).
inline constexpr const char* kEveryone = "*";

class EventStore {
 public:
  explicit EventStore(Database& db) : db_(db) {}

  kinlet::Result<EventRow> append(const std::string& recipient, const std::string& kind,
                                  const std::string& data, std::int64_t now);
  // The same inside a caller's transaction (a change and its notice commit together). The clock row
  // stays locked until that transaction ends, holding other writers of events: call it late.
  static kinlet::Result<EventRow> append_in(SqlConnection& c, const std::string& recipient,
                                            const std::string& kind, const std::string& data,
                                            std::int64_t now);
  // Events for `recipient` (and broadcasts) with an id above `after`, oldest first: the newest
  // `limit` of them.
  kinlet::Result<std::vector<EventRow>> after(const std::string& recipient, std::int64_t after, int limit);
  // Everyone's events with an id above `after`, oldest first: the oldest `limit` of them.
  kinlet::Result<std::vector<EventRow>> all_after(std::int64_t after, int limit);
  // The newest id handed out (committed).
  kinlet::Result<std::int64_t> last_id();
  kinlet::Status prune(std::int64_t before);

 private:
  Database& db_;
};

}  // namespace quarn
