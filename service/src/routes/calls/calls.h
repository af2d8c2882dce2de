// Ending a call, shared by the signalling routes and the demo builders: the other side's next poll
// reads "ended" (or "rejected" when the person called declined) and their app is told at once.
#pragma once

#include <string>

#include "service/src/routes/deps.h"

namespace quarn {

kinlet::Status end_call(Deps& deps, const std::string& call_id, const std::string& by,
                        const std::string& other, bool reject);

}  // namespace quarn
