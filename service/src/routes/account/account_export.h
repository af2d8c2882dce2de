// Everything the service holds about one user, as one JSON document: their profile, the messages
// they sent and received, guest messages and handoffs either way, their pairing and requests to pair,
// calls they took part in, the blocks they made, their presence entry, agent sessions, shared live
// session, the rooms they broadcast and the invites they made. Never token hashes or secrets, and
// nothing of anyone else beyond the handles on what the two exchanged.
#pragma once

#include <string>

#include "service/src/store/database.h"

namespace quarn {

// The document as text. Messages are read a page at a time and each row is written straight into
// the text, so a user with many messages costs the text once, never a tree of it, and on SQLite's
// single connection other requests are served between the pages.
kinlet::Result<std::string> export_account(Database& db, const std::string& handle, std::int64_t now);

}  // namespace quarn
