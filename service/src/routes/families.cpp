/*
 * Assembles the service's whole route table by letting each family add its rows in a fixed
 * sequence. The table matches requests in the order rows were added, so reordering these calls can
 * change which row answers a request.
 */
#include "service/src/routes/families.h"

namespace quarn {

RouteTable route_table() {
  RouteTable table;
  register_operation_routes(table);
  register_auth_routes(table);
  register_presence_routes(table);
  register_message_routes(table);
  register_invite_routes(table);
  register_update_routes(table);
  register_pairing_routes(table);
  register_live_session_routes(table);
  register_guest_routes(table);
  register_handoff_routes(table);
  register_watch_routes(table);
  register_call_routes(table);
  register_block_routes(table);
  register_account_routes(table);
  return table;
}

}  // namespace quarn
