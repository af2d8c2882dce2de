#include "auth/login_flow.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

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

// The listening sockets of one attempt: 127.0.0.1 and, where the machine has it, [::1], on one port.
struct Listeners {
  std::vector<Socket> sockets;
  uint16_t port = 0;
};

// Serves one accepted connection; true when the attempt has ended.
bool serve_connection(int fd, AuthResultSender& sender, const std::string& nonce, const LoginLimits& limits) {
  auto request = read_request(fd, limits.read);
  if (!request || request->empty()) return false;
  CallbackDecision decision = decide_request(*request, nonce);
  switch (decision.kind) {
    case CallbackDecision::Kind::SignedIn:
      write_response(fd, success_response(decision.data.handle));
      sender.send(AuthResult::success(std::move(decision.data)));
      return true;
    case CallbackDecision::Kind::ServiceError:
      write_response(fd, failure_response());
      sender.send(AuthResult::failure("OAuth error"));
      return true;
    case CallbackDecision::Kind::Refused:
      // The browser's icon request, or a client that does not know the nonce: told no, and the
      // attempt goes on for the real callback.
      write_response(fd, failure_response());
      return false;
  }
  return false;
}

void serve_callback(const std::stop_token& stop, Listeners listeners, AuthResultSender sender,
                    std::string nonce, LoginLimits limits) {
  std::vector<pollfd> waiting;
  for (const Socket& socket : listeners.sockets) {
    const int flags = ::fcntl(socket.get(), F_GETFL);
    // Non-blocking, so an accept after a connection was reset while queued cannot hang.
    if (flags >= 0) ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
    waiting.push_back(pollfd{socket.get(), POLLIN, 0});
  }
  const auto started = std::chrono::steady_clock::now();

  while (!stop.stop_requested()) {
    if (std::chrono::steady_clock::now() - started > limits.overall) {
      sender.send(AuthResult::timeout());
      return;
    }
    // Waiting at most one poll pause keeps both the time limit and a stop request noticed.
    const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(limits.poll.count()));
    if (ready < 0 && errno != EINTR) {
      sender.send(AuthResult::failure("Accept error: " + errno_text(errno)));
      return;
    }
    if (ready <= 0) continue;
    for (pollfd& entry : waiting) {
      if (entry.revents == 0) continue;
      Socket connection(::accept4(entry.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.get() < 0) {
        const int code = errno;
        if (code == EAGAIN || code == EWOULDBLOCK || is_per_connection_error(code)) continue;
        sender.send(AuthResult::failure("Accept error: " + errno_text(code)));
        return;
      }
      if (serve_connection(connection.get(), sender, nonce, limits)) return;
    }
  }
}

enum class SecondFamily { Bound, Unavailable, PortTaken };

// Binds [::1]:port beside the IPv4 listener. Unavailable: this machine has no IPv6 loopback, so no
// one else can listen there either.
Result<SecondFamily> bind_ipv6_loopback(uint16_t port, std::vector<Socket>& sockets) {
  Socket socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    if (errno == EAFNOSUPPORT) return SecondFamily::Unavailable;
    return error(errno_text(errno));
  }
  const int only_v6 = 1;
  ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only_v6, sizeof only_v6);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int code = errno;
    if (code == EADDRINUSE) return SecondFamily::PortTaken;
    if (code == EADDRNOTAVAIL || code == EAFNOSUPPORT) return SecondFamily::Unavailable;
    return error(errno_text(code));
  }
  if (::listen(socket.get(), SOMAXCONN) != 0) return error(errno_text(errno));
  sockets.push_back(std::move(socket));
  return SecondFamily::Bound;
}

// How many ports to try before giving up when each one's [::1] side is taken.
constexpr int kPortAttempts = 32;

Result<Listeners> bind_loopback_listeners() {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    Listeners listeners;
    Socket ipv4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (ipv4.get() < 0) return error("Failed to bind to local port: " + errno_text(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(ipv4.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(ipv4.get(), SOMAXCONN) != 0) {
      return error("Failed to bind to local port: " + errno_text(errno));
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(ipv4.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      return error("Failed to get local address: " + errno_text(errno));
    }
    listeners.port = ntohs(bound.sin_port);
    listeners.sockets.push_back(std::move(ipv4));
    auto second = bind_ipv6_loopback(listeners.port, listeners.sockets);
    if (!second) return error("Failed to bind to local port: " + second.error());
    if (*second != SecondFamily::PortTaken) return listeners;
    // Someone holds [::1] on this port: drop it and let the system pick another.
  }
  return error("Failed to bind to local port: no port was free on both loopback addresses");
}

}  // namespace

std::string make_login_nonce() {
  if (sodium_init() < 0) std::abort();  // no secure randomness: nothing safe to fall back to
  std::array<unsigned char, 32> random{};
  randombytes_buf(random.data(), random.size());
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string text(sodium_base64_ENCODED_LEN(random.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), random.data(), random.size(), kVariant);
  text.resize(std::strlen(text.c_str()));
  return text;
}

Result<LoginFlow> start_login(const std::string& service_origin, const LoginLimits& limits) {
  auto listeners = bind_loopback_listeners();
  if (!listeners) return error(listeners.error());
  const uint16_t port = listeners->port;
  std::string nonce = make_login_nonce();

  auto channel = make_auth_result_channel();
  LoginFlow flow{.auth_url = sign_in_address(service_origin, port, nonce),
                 .port = port,
                 .nonce = nonce,
                 .receiver = std::move(channel.receiver),
                 .server = {}};
  flow.server = std::jthread(serve_callback, std::move(*listeners), std::move(channel.sender),
                             std::move(nonce), limits);
  return flow;
}

}  // namespace kinlet::auth
