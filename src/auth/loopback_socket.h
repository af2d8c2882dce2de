// The sign-in's loopback listener and connection sockets: owned descriptors, closed when they go.
#pragma once

#include <cstring>
#include <string>

#include "common/unique_fd.h"

namespace kinlet::auth {

using Socket = UniqueFd;

inline std::string errno_text(int code) {
  return std::strerror(code);
}

}  // namespace kinlet::auth
