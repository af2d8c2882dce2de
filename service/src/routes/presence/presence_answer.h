// The answer to a read of the presence list (or of what changed in it): 304 when the client holds
// this very answer, else the answer, gzip-compressed when the client takes it.
#pragma once

#include <memory>

#include "service/src/http/types.h"
#include "service/src/routes/presence/presence_board.h"

namespace quarn {

// `body` is the board's newest full list, or an answer to `since` (whose gzip form is shared as it is).
HttpResponse presence_answer(PresenceBoard& board, std::shared_ptr<const PresenceBody> body,
                             const HttpRequest& request, bool full_list = true);

}  // namespace quarn
