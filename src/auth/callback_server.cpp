#include "auth/callback_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>

namespace kinlet::auth {
namespace {

using Clock = std::chrono::steady_clock;

// A connection taken off a listener that has not sent its request yet.
struct HeldConnection {
  Socket socket;
  Clock::time_point deadline;  // closed unanswered when nothing has come by then
};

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

// The answer is written in blocking mode bounded by `limit`: it is small enough for the socket's
// buffer, so only a broken connection makes the write wait.
void write_response(int fd, const std::string& response, std::chrono::milliseconds limit) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const timeval tv = to_timeval(limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string_view rest = response;
  while (!rest.empty()) {
    // MSG_NOSIGNAL: a browser that already closed must not raise SIGPIPE in the whole process.
    ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // a failed write does not stop the result from being delivered
    rest.remove_prefix(static_cast<size_t>(sent));
  }
}

// Reads the request once. The connection was reported readable, so this does not wait. Empty on
// failure.
std::optional<std::string> read_request(int fd) {
  std::string buffer(kMaxRequestBytes, '\0');
  ssize_t got = 0;
  do {
    got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(got));
  return buffer;
}

// Serves one connection whose request has arrived; true when the attempt has ended.
bool serve_connection(int fd, AuthResultSender& sender, const std::string& nonce, const LoginLimits& limits) {
  auto request = read_request(fd);
  if (!request || request->empty()) return false;
  CallbackDecision decision = decide_request(*request, nonce);
  switch (decision.kind) {
    case CallbackDecision::Kind::SignedIn:
      write_response(fd, success_response(decision.data.handle), limits.read);
      sender.send(AuthResult::success(std::move(decision.data)));
      return true;
    case CallbackDecision::Kind::ServiceError:
      write_response(fd, failure_response(), limits.read);
      sender.send(AuthResult::failure("OAuth error"));
      return true;
    case CallbackDecision::Kind::Refused:
      // The browser's icon request, or a client that does not know the nonce: told no, and the
      // attempt goes on for the real callback.
      write_response(fd, failure_response(), limits.read);
      return false;
  }
  return false;
}

}  // namespace

void serve_callback(const std::stop_token& stop, std::vector<Socket> listeners, AuthResultSender sender,
                    std::string nonce, LoginLimits limits) {
  for (const Socket& socket : listeners) {
    const int flags = ::fcntl(socket.get(), F_GETFL);
    // Non-blocking, so an accept after a connection was reset while queued cannot hang.
    if (flags >= 0) ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
  }
  // Oldest first: every connection gets the same read limit, so their deadlines come in this order.
  std::deque<HeldConnection> held;
  std::vector<pollfd> polled;
  const auto started = Clock::now();

  while (!stop.stop_requested()) {
    const auto now = Clock::now();
    if (now - started > limits.overall) {
      sender.send(AuthResult::timeout());
      return;
    }
    while (!held.empty() && held.front().deadline <= now) held.pop_front();

    polled.clear();
    for (const Socket& socket : listeners) polled.push_back(pollfd{socket.get(), POLLIN, 0});
    for (const HeldConnection& connection : held)
      polled.push_back(pollfd{connection.socket.get(), POLLIN, 0});
    // Waiting at most one poll pause keeps the time limits and a stop request noticed.
    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(limits.poll.count()));
    if (ready < 0 && errno != EINTR) {
      sender.send(AuthResult::failure("Accept error: " + errno_text(errno)));
      return;
    }
    if (ready <= 0) continue;

    // Requests that have arrived are answered before new connections are taken, so a burst of new
    // ones cannot push out a connection whose request is already here.
    std::deque<HeldConnection> still_waiting;
    for (size_t i = 0; i < held.size(); ++i) {
      if (polled[listeners.size() + i].revents == 0) {
        still_waiting.push_back(std::move(held[i]));
      } else if (serve_connection(held[i].socket.get(), sender, nonce, limits)) {
        return;
      }
    }
    held = std::move(still_waiting);

    for (size_t i = 0; i < listeners.size(); ++i) {
      if (polled[i].revents == 0) continue;
      Socket connection(::accept4(listeners[i].get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (connection.get() < 0) {
        const int code = errno;
        if (code == EAGAIN || code == EWOULDBLOCK || is_per_connection_error(code)) continue;
        sender.send(AuthResult::failure("Accept error: " + errno_text(code)));
        return;
      }
      if (held.size() >= kMaxHeldConnections) held.pop_front();
      held.push_back(HeldConnection{std::move(connection), Clock::now() + limits.read});
    }
  }
}

}  // namespace kinlet::auth
