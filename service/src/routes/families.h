// The route families. Each registers its rows (and its clean-up, if any) with the table; the
// table's order is the order requests are matched in.
#pragma once

#include "service/src/http/route_table.h"

namespace quarn {

void register_operation_routes(RouteTable& table);
void register_auth_routes(RouteTable& table);
void register_presence_routes(RouteTable& table);
void register_message_routes(RouteTable& table);
void register_invite_routes(RouteTable& table);
void register_update_routes(RouteTable& table);
void register_pairing_routes(RouteTable& table);
void register_live_session_routes(RouteTable& table);
void register_guest_routes(RouteTable& table);
void register_handoff_routes(RouteTable& table);
void register_watch_routes(RouteTable& table);
void register_call_routes(RouteTable& table);
void register_block_routes(RouteTable& table);
void register_account_routes(RouteTable& table);

// Every family's rows: the service's whole table.
RouteTable route_table();

}  // namespace quarn
