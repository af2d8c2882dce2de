// Asking to pair, shared by the pairing routes and the demo builders: the second of two requests
// pairs the two, and both apps are told.
#pragma once

#include <string>

#include "service/src/routes/deps.h"
#include "service/src/routes/pairing/pairing_store.h"

namespace quarn {

kinlet::Result<PairOutcome> request_pairing(Deps& deps, const std::string& me, const std::string& them,
                                            const std::string& mode);

// Ends whatever pairs `me` with `them`: their pairing, `me`'s request to them and theirs to `me`,
// each announced as a stop or a decline would be. Nothing else of `me`'s pairing changes.
kinlet::Status end_pairing_between(Deps& deps, const std::string& me, const std::string& them);

}  // namespace quarn
