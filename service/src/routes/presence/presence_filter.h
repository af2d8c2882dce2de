// The presence list as a viewer involved in a block sees it: the board's full list without the people
// hidden from them (their entries and agent sessions). Built per read, only for such viewers; everyone
// else gets the shared answers.
#pragma once

#include <memory>

#include "service/src/routes/presence/block_view.h"
#include "service/src/routes/presence/presence_board.h"

namespace quarn {

// `full` is the board's full list. Its version names a lineage of its own (the board's, mirrored), so
// that once the viewer is no longer involved in any block, what they hold gets them the whole list
// rather than changes that would leave out whoever was hidden. `answers_since`: the read asked for
// changes, so the list is marked as a whole one ("full":true).
std::shared_ptr<const PresenceBody> presence_without(const PresenceBody& full, const HiddenSet& hidden,
                                                     bool answers_since);

}  // namespace quarn
