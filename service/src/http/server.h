// The HTTP front: Boost.Beast on Asio, one io_context per core, database work on a worker pool,
// event streams as long-lived asynchronous writes.
#pragma once

#include <cstdint>
#include <memory>

#include "common/result.h"
#include "service/src/http/api.h"

namespace quarn {

class Server {
 public:
  Server(const Config& config, Api& api);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listening socket; answers the port (useful with port 0).
  kinlet::Result<std::uint16_t> bind();
  // Serves until SIGTERM or SIGINT, then drains: open requests finish, streams close.
  void run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn
