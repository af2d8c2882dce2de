/*
 * A simpler loopback HTTP server that answers from a path table on one background thread. serve
 * polls the listener every 50 ms so it notices stopping_, then accepts one client at a time and
 * answers it fully before taking the next. answer reads only up to the end of the headers, takes
 * the path from the request line, and replies with the canned route or a 404. The connection
 * closes after the reply.
 */
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kinlet::test_support {
namespace {

// Loops over partial sends and stops quietly on error or a closed peer. MSG_NOSIGNAL keeps a
// closed peer from raising SIGPIPE.
void send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t length = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // serve sees stopping_ within one 50 ms poll timeout, so join returns shortly after.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

void LoopbackHttpServer::set(const std::string& path, CannedResponse response) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(response);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    ::close(client);
  }
}

void LoopbackHttpServer::answer(int client) {
  std::string request;
  char buffer[4096];
  // Any request body is left unread. A client that closes before the blank line gets no answer and
  // is not counted.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
  }
  ++requests_;
  // The path is the text between the first two spaces, query included, matched exactly against
  // routes_.
  const size_t path_start = request.find(' ') + 1;
  const std::string path = request.substr(path_start, request.find(' ', path_start) - path_start);
  CannedResponse response;
  {
    std::lock_guard lock(mutex_);
    const auto it = routes_.find(path);
    if (it == routes_.end()) {
      response = CannedResponse{"404 Not Found", "", "no such file", std::nullopt};
    } else {
      response = it->second;
    }
  }
  std::string head = "HTTP/1.1 " + response.status_line + "\r\n" + response.headers +
                     "Content-Length: " + std::to_string(response.body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  send_all(client, head);
  // With cut_after, Content-Length still gives the full body size but fewer bytes are sent, so the
  // client sees a truncated body.
  send_all(client, response.cut_after ? response.body.substr(0, *response.cut_after) : response.body);
  ::shutdown(client, SHUT_WR);
}

}  // namespace kinlet::test_support
