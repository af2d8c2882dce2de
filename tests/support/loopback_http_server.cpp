/*
 * Runs a loopback HTTP/1.1 server for tests. The constructor binds a port chosen by the kernel and
 * starts a serve thread that polls the listening socket and a wake pipe. Each accepted connection
 * gets its own thread, which reads one request, asks the handler for a reply, records the request
 * and writes the reply. connections() can also accept queued connections from the caller's thread,
 * so they are counted. mutex_ guards routes_, requests_, connections_ and handlers_. The
 * destructor sets stopping_ and writes to the pipe to wake every poll, then joins all threads
 * before closing descriptors.
 */
#include "tests/support/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kinlet::test_support {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Reads until the blank line that ends the headers, then keeps reading until Content-Length bytes
// of body are held. It returns false if the peer closes or fails first, and drops any bytes past
// Content-Length.
bool read_request(int fd, RecordedRequest& out) {
  std::string data;
  char buffer[4096];
  size_t header_end = std::string::npos;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  const std::string head = data.substr(0, header_end);
  std::string body = data.substr(header_end + 4);
  size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.find(' ', sp1 + 1);
  out.method = request_line.substr(0, sp1);
  out.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  // With no CRLF in the head, the request line is the whole head and no header lines follow.
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    const std::string line = head.substr(pos, next - pos);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      // Only leading spaces are stripped from the value. Names are lower-cased, and a repeated
      // header keeps its last value.
      value.erase(0, value.find_first_not_of(' '));
      out.headers[lower(line.substr(0, colon))] = value;
    }
    // Skips the CRLF. On the last line next equals head.size(), so pos passes the end and the loop
    // stops.
    pos = next + 2;
  }
  // Without Content-Length the body is empty, even if bytes followed the headers.
  const size_t length = out.headers.count("content-length") ? std::stoul(out.headers["content-length"]) : 0;
  while (body.size() < length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    body.append(buffer, static_cast<size_t>(n));
  }
  out.body = body.substr(0, length);
  return true;
}

// Unlisted codes still send their number, with the generic phrase "Status".
std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  ::fcntl(listen_fd_, F_SETFL, O_NONBLOCK);
  // The wake pipe lets the destructor interrupt the serve thread's poll, and also the polls of
  // handlers that never answer.
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::LoopbackHttpServer()
    : LoopbackHttpServer([this](const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        const auto found = routes_.find(request.target);
        return found != routes_.end() ? found->second : CannedResponse{404, {}, "no such file"};
      }) {}

void LoopbackHttpServer::set(const std::string& path, CannedResponse response) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(response);
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // stopping_ is set before the byte is written, so any poll woken by it sees stopping_. The byte
  // is never read, so the pipe stays readable for every poller.
  stopping_ = true;
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  for (auto& handler : handlers_) handler.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

int LoopbackHttpServer::connections() {
  // Drains the listen queue without waiting, so connections still in the backlog are counted, and
  // handled, before the count is read.
  accept_pending(false);
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttpServer::serve() {
  while (!stopping_) accept_pending(true);
}

void LoopbackHttpServer::accept_pending(bool wait) {
  if (wait) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    ::poll(fds, 2, -1);
    // A wake-pipe byte means shutdown; otherwise the listening socket is readable and is drained
    // below.
    if (stopping_) return;
  }
  std::lock_guard lock(mutex_);
  while (true) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ++connections_;
    handlers_.emplace_back([this, fd] { handle(fd); });
  }
}

void LoopbackHttpServer::handle(int fd) {
  RecordedRequest request;
  if (read_request(fd, request)) {
    // handler_ runs without mutex_ held, because the default handler locks mutex_ itself and
    // std::mutex is not recursive.
    CannedResponse response = handler_(request);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (response.never_answer) {
      // Holds the connection open, checking stopping_ at least every 100 ms, until the
      // destructor's wake byte arrives.
      pollfd fds[1] = {{wake_[0], POLLIN, 0}};
      while (!stopping_) ::poll(fds, 1, 100);
    } else {
      std::string text =
          "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
      for (const auto& [key, value] : response.headers) text += key + ": " + value + "\r\n";
      // A 204 reply gets neither Content-Length nor body.
      if (response.status != 204) text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
      text += "Connection: close\r\n\r\n";
      if (response.status != 204) {
        // Example: a 10-byte body with cut_after 4 announces Content-Length: 10 but sends only 4
        // bytes before closing.
        text += response.cut_after ? response.body.substr(0, *response.cut_after) : response.body;
      }
      size_t sent = 0;
      // send may write only part of the text, so this loops; it stops on error or when the peer
      // has closed.
      while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
  }
  ::close(fd);
}

}  // namespace kinlet::test_support
