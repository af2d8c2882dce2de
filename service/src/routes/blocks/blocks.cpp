// Blocking: a user's own list of people who can no longer reach them. Each family refuses what would
// cross a block (either way) with the answer it gives for someone who is not there, so a blocked user
// cannot tell. Adding a block also ends what already joins the two: their pairing, requests to pair
// and ringing calls; the presence list hides each from the other.
#include "service/src/auth/accounts.h"
#include "service/src/clock.h"
#include "service/src/http/responses.h"
#include "service/src/routes/blocks/block_store.h"
#include "service/src/routes/calls/calls.h"
#include "service/src/routes/deps.h"
#include "service/src/routes/families.h"
#include "service/src/routes/pairing/pairing.h"
#include "service/src/routes/presence/presence_board.h"

namespace quarn {
namespace {

HttpResponse block_list(Deps& deps, const std::string& me) {
  auto blocked = BlockStore(deps.db).of(me);
  if (!blocked) return unavailable(blocked.error());
  return json_response(200, json{{"blocks", *blocked}});
}

// Every instance reads the blocks again for the presence list.
void blocks_changed(Deps& deps) {
  deps.presence_changed(std::string(kBlocksChange));
}

HttpResponse blocks_get(Deps& deps, const Call& call) {
  return block_list(deps, call.me);
}

HttpResponse blocks_add(Deps& deps, const Call& call) {
  auto them = handle_field(call.body, {"handle"});
  if (auto* refusal = std::get_if<HttpResponse>(&them)) return *refusal;
  const std::string other = std::get<std::string>(them);
  if (other == call.me) return error_response(400, "you cannot block yourself");
  auto known = Accounts(deps.db).exists(other);
  if (!known) return unavailable(known.error());
  if (!*known) return error_response(400, "@" + other + " is not on /quarn");
  auto added = BlockStore(deps.db).add(call.me, other, now_ms());
  if (!added) return unavailable(added.error());
  if (*added == BlockAdded::full)
    return error_response(400, "you can block at most " + std::to_string(kMaxBlocks) + " people");
  if (*added == BlockAdded::added) {
    blocks_changed(deps);
    if (auto s = end_pairing_between(deps, call.me, other); !s) return unavailable(s.error());
    if (auto s = end_calls_between(deps, call.me, other); !s) return unavailable(s.error());
  }
  return block_list(deps, call.me);
}

HttpResponse blocks_remove(Deps& deps, const Call& call) {
  const std::string other = bare_handle(call.query("handle"));
  if (!valid_handle(other)) return error_response(400, "handle must be a handle");
  auto removed = BlockStore(deps.db).remove(call.me, other);
  if (!removed) return unavailable(removed.error());
  if (*removed) blocks_changed(deps);
  return block_list(deps, call.me);
}

}  // namespace

void register_block_routes(RouteTable& table) {
  table.add({.method = "GET", .path = "/api/blocks", .handler = blocks_get});
  table.add({.method = "POST",
             .path = "/api/blocks",
             .body = Body::json_object,
             .handler = blocks_add,
             .write_family = "blocks"});
  table.add({.method = "DELETE", .path = "/api/blocks", .handler = blocks_remove, .write_family = "blocks"});
}

}  // namespace quarn
