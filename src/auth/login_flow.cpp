#include "auth/login_flow.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace kinlet::auth {
namespace {

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string errno_text(int code) {
  return std::strerror(code);
}

timeval to_timeval(std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;  // zero would mean "wait forever"
  return tv;
}

// Errors that belong to one pending connection rather than to the listener: Linux reports a
// connection's pending network error from accept(), and a client may reset before it is accepted.
// Retrying is the documented handling; ending the whole sign-in over them would let any stray
// client abort it.
bool is_per_connection_error(int code) {
  switch (code) {
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ENETDOWN:
    case EINTR:
      return true;
    default:
      return false;
  }
}

void write_response(int fd, const std::string& response) {
  std::string_view rest = response;
  while (!rest.empty()) {
    // MSG_NOSIGNAL: a browser that already closed must not raise SIGPIPE in the whole process.
    ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // a failed write does not stop the result from being delivered
    rest.remove_prefix(static_cast<size_t>(sent));
  }
}

// Reads the request once, in blocking mode bounded by the read limit. Empty on failure.
std::optional<std::string> read_request(int fd, std::chrono::milliseconds limit) {
  // Accepted sockets inherit the listener's non-blocking mode on some systems (macOS); a read right
  // after accept would then fail before the browser's bytes arrive.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const timeval tv = to_timeval(limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  std::string buffer(kMaxRequestBytes, '\0');
  ssize_t got = 0;
  do {
    got = ::recv(fd, buffer.data(), buffer.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(got));
  return buffer;
}

void serve_callback(const std::stop_token& stop, Socket listener, AuthResultSender sender,
                    LoginLimits limits) {
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags >= 0) ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK);
  const auto started = std::chrono::steady_clock::now();

  while (!stop.stop_requested()) {
    if (std::chrono::steady_clock::now() - started > limits.overall) {
      sender.send(AuthResult::timeout());
      return;
    }
    Socket connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      const int code = errno;
      if (code == EAGAIN || code == EWOULDBLOCK) {
        std::this_thread::sleep_for(limits.poll);
        continue;
      }
      if (is_per_connection_error(code)) continue;
      sender.send(AuthResult::failure("Accept error: " + errno_text(code)));
      return;
    }

    auto request = read_request(connection.get(), limits.read);
    if (!request) continue;
    CallbackDecision decision = decide_request(*request);
    switch (decision.kind) {
      case CallbackDecision::Kind::SignedIn:
        write_response(connection.get(), success_response(decision.data.handle));
        sender.send(AuthResult::success(std::move(decision.data)));
        return;
      case CallbackDecision::Kind::ServiceError:
        write_response(connection.get(), failure_response());
        sender.send(AuthResult::failure("OAuth error"));
        return;
      case CallbackDecision::Kind::Ignore:
        continue;  // e.g. the browser's icon request: dropped, the attempt goes on
    }
  }
}

}  // namespace

Result<LoginFlow> start_login(const std::string& service_origin, const LoginLimits& limits) {
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return error("Failed to bind to local port: " + errno_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
    return error("Failed to bind to local port: " + errno_text(errno));
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return error("Failed to get local address: " + errno_text(errno));
  }
  const uint16_t port = ntohs(bound.sin_port);

  auto channel = make_auth_result_channel();
  LoginFlow flow{.auth_url = sign_in_address(service_origin, port),
                 .port = port,
                 .receiver = std::move(channel.receiver),
                 .server = {}};
  flow.server = std::jthread(serve_callback, std::move(listener), std::move(channel.sender), limits);
  return flow;
}

}  // namespace kinlet::auth
