// The HTTP session: one keep-alive connection that reads requests, matches each once in the route
// table and lets the router answer it (on the I/O thread, or on the worker pool), until the
// client leaves or a request opens an event stream, which takes the socket over.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "service/src/http/server_state.h"

namespace quarn {

// Serves a freshly accepted socket; `operators_listener` when it came in on --metrics-listen.
void serve_connection(boost::asio::ip::tcp::socket socket, ServerState& state, bool operators_listener);

}  // namespace quarn
