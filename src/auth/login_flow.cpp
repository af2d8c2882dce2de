#include "auth/login_flow.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "auth/callback_server.h"
#include "auth/loopback_socket.h"

namespace kinlet::auth {
namespace {

// The listening sockets of one attempt: 127.0.0.1 and, where the machine has it, [::1], on one port.
struct Listeners {
  // IPv4 listener first, then the [::1] one when it was bound.
  std::vector<Socket> sockets;
  uint16_t port = 0;
};

// Bound adds a socket, Unavailable leaves the IPv4 listener alone, and PortTaken makes the caller
// drop this port and try another.
enum class SecondFamily { Bound, Unavailable, PortTaken };

// Binds [::1]:port beside the IPv4 listener. Unavailable: this machine has no IPv6 loopback, so no
// one else can listen there either.
Result<SecondFamily> bind_ipv6_loopback(uint16_t port, std::vector<Socket>& sockets) {
  Socket socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    if (errno == EAFNOSUPPORT) return SecondFamily::Unavailable;
    return error(errno_text(errno));
  }
  // Keeps this socket to IPv6 traffic only, beside the separate IPv4 listener.
  const int only_v6 = 1;
  ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only_v6, sizeof only_v6);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int code = errno;
    // Only EADDRINUSE is worth another port; a missing address or family means there is no [::1]
    // on this machine to bind.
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
  // Each round's Listeners and Socket objects close when the iteration ends, so a dropped port is
  // released before the next try.
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    Listeners listeners;
    Socket ipv4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (ipv4.get() < 0) return error("Failed to bind to local port: " + errno_text(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname reads the chosen port back for the [::1] side and
    // the callback address.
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
    // Both Bound and Unavailable end the search; any error returns at once without trying another
    // port.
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
  // ENCODED_LEN counts a terminating NUL, so the string holds one byte too many until the resize
  // cuts it at the first NUL.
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
  // std::jthread passes its own stop token as serve_callback's first argument, so destroying the
  // flow requests a stop and joins the thread; when serve_callback returns, its sender is
  // destroyed and the receiver sees Disconnected if nothing was sent.
  flow.server = std::jthread(serve_callback, std::move(listeners->sockets), std::move(channel.sender),
                             std::move(nonce), limits);
  return flow;
}

}  // namespace kinlet::auth
