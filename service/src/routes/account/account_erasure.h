// Deleting an account: everything the user owns goes in one transaction, all or nothing. Their
// tokens, presence entry and agent sessions, shared session, blocks (made by them or naming them),
// pairing and requests to pair, calls, guest messages and handoffs either way, rooms and invites,
// their notices, and their user row. Messages they exchanged with others stay with the others, under
// a stand-in handle that names nobody; the notices the others are sent (a pairing ended, a call
// ended) name the stand-in too. Afterwards no row holds the user's handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/src/bus/event_store.h"
#include "service/src/store/database.h"

namespace quarn {

// What the caller announces once the deletion is committed.
struct Erasure {
  std::string stand_in;            // "deleted-" and 16 random hexadecimal digits
  std::vector<EventRow> notices;   // stored with the deletion, to publish
  std::vector<std::string> rooms;  // rooms that were on air, to end
  bool blocks_changed = false;     // the presence list's blocks must be read again
};

kinlet::Result<Erasure> erase_account(Database& db, const std::string& handle, std::int64_t now);

// A deleted account's stand-in: never signed into, shown as "deleted user".
kinlet::Result<bool> is_stand_in(Database& db, const std::string& handle);

}  // namespace quarn
