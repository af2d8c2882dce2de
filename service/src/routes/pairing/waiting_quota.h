// What people may leave waiting for someone (guest messages, handoffs): each sender has a quota of
// their own, so a partner filling theirs never blocks what the recipient sends themselves, and
// everything from others together stays bounded however often partners change.
#pragma once

#include <cstdint>
#include <string>

#include "service/src/store/database.h"

namespace quarn {

struct WaitingCounts {
  std::int64_t from_sender = 0;  // waiting from the one sending now
  std::int64_t from_others = 0;  // waiting from anyone but the recipient
};

// Counts the rows of `waiting_rows` ("<table> WHERE recipient = ? AND …", whose one parameter is the
// recipient) by sender.
inline kinlet::Result<WaitingCounts> count_waiting(Database& db, const std::string& waiting_rows,
                                                   const std::string& recipient, const std::string& sender) {
  auto r = db.run(
      "SELECT COALESCE(SUM(CASE WHEN sender = ? THEN 1 ELSE 0 END), 0), COALESCE(SUM(CASE WHEN sender <> ? "
      "THEN 1 ELSE 0 END), 0) FROM " +
          waiting_rows,
      {sender, recipient, recipient});
  if (!r) return kinlet::error(r.error());
  return WaitingCounts{int_of(r->front()[0]), int_of(r->front()[1])};
}

inline bool room_for_one_more(const WaitingCounts& waiting, bool to_self, std::int64_t per_sender) {
  return waiting.from_sender < per_sender && (to_self || waiting.from_others < 2 * per_sender);
}

}  // namespace quarn
