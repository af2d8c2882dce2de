// Ending a call, shared by the signalling routes and the demo builders: the other side's next poll
// reads "ended" (or "rejected" when the person called declined) and their app is told at once, with
// the reason.
#pragma once

#include <string>

#include "service/src/routes/deps.h"

namespace quarn {

enum class CallEnd {
  hangup,     // either side ended an answered call
  declined,   // the person called turned it down
  cancelled,  // the caller hung up before an answer
};

kinlet::Status end_call(Deps& deps, const std::string& call_id, const std::string& by,
                        const std::string& other, CallEnd reason);
// Ends the calls ringing between `by` and `other`, either way: both sides are told it was cancelled.
kinlet::Status end_calls_between(Deps& deps, const std::string& by, const std::string& other);

}  // namespace quarn
