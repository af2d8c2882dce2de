// The answer to a read of the presence list (or of what changed in it): 304 when the client holds
// this very answer, else the answer, gzip-compressed when the client takes it.
#pragma once

#include <memory>

#include "service/src/http/types.h"
#include "service/src/routes/presence/presence_board.h"

namespace quarn {

enum class PresenceAnswer {
  full_list,    // the board's newest full list: gzip readers get the one compressed within a second
  change_list,  // an answer to `since`, shared by its readers with its gzip form as it is
  for_reader,   // built for this one request (a reader involved in a block)
};

HttpResponse presence_answer(PresenceBoard& board, std::shared_ptr<const PresenceBody> body,
                             const HttpRequest& request, PresenceAnswer kind = PresenceAnswer::full_list);

}  // namespace quarn
