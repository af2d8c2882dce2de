// The answer to a read of the presence list: 304 when the client holds this very list, else the
// list, gzip-compressed when the client takes it.
#pragma once

#include <memory>

#include "service/src/http/types.h"
#include "service/src/routes/presence_board.h"

namespace quarn {

HttpResponse presence_answer(std::shared_ptr<const PresenceBody> body, const HttpRequest& request);

}  // namespace quarn
