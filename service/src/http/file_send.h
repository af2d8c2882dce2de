// Sending an answer whose body is a sealed file: the head from memory, the body with sendfile, so
// the kernel feeds the socket from the file's pages without a copy through this process.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "service/src/http/sealed_file.h"

namespace quarn {

// Writes `head`, then all of `body` (none when null, as for HEAD) to `socket`. The head goes out in
// the same segments as the body's start (MSG_MORE); a socket that takes less than everything is
// waited on until it takes more, for at most `patience` in all. `done` gets no error once every
// byte was handed to the kernel, else the failure (the peer left, or the time ran out).
void async_send_file(boost::asio::ip::tcp::socket& socket, std::string head,
                     std::shared_ptr<const SealedFile> body, std::chrono::steady_clock::duration patience,
                     std::function<void(boost::beast::error_code)> done);

}  // namespace quarn
