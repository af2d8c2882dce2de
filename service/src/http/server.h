// The HTTP front: Boost.Beast on Asio, one io_context per core, database work on a worker pool,
// event streams as long-lived asynchronous writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "service/src/http/api.h"

namespace quarn {

// Whether host:port can be listened on now (the socket is closed again at once): a taken port is
// refused before the service touches anything else.
kinlet::Status probe_listen_address(const std::string& host, std::uint16_t port);

class Server {
 public:
  Server(const Config& config, Api& api);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listening socket; answers the port (useful with port 0).
  kinlet::Result<std::uint16_t> bind();
  // The separate metrics listener's port after bind(), or 0 without one.
  std::uint16_t metrics_port() const;
  // Serves until SIGTERM or SIGINT, then drains: open requests finish, streams close.
  void run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn
