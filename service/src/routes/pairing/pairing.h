// Asking to pair, shared by the pairing routes and the demo builders: the second of two requests
// pairs the two, and both apps are told.
#pragma once

#include <string>

#include "service/src/routes/deps.h"
#include "service/src/routes/pairing/pairing_store.h"

namespace quarn {

kinlet::Result<PairOutcome> request_pairing(Deps& deps, const std::string& me, const std::string& them,
                                            const std::string& mode);

}  // namespace quarn
