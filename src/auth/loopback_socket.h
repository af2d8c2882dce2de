// An owned socket descriptor of the sign-in's loopback listener, closed when it goes.
#pragma once

#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

namespace kinlet::auth {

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

inline std::string errno_text(int code) {
  return std::strerror(code);
}

}  // namespace kinlet::auth
