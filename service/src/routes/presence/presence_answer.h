// The answer to a read of the presence list: 304 when the client holds this very list, else the
// list, gzip-compressed when the client takes it.
#pragma once

#include <memory>

#include "service/src/http/types.h"
#include "service/src/routes/presence/presence_board.h"

namespace quarn {

// `latest` is the board's newest answer.
HttpResponse presence_answer(PresenceBoard& board, std::shared_ptr<const PresenceBody> latest,
                             const HttpRequest& request);

}  // namespace quarn
