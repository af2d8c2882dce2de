/*
 * Copies an answer's bytes into an anonymous memfd, then seals it against writing, shrinking and
 * growing; the shared SealedFile owns the descriptor and closes it when the last holder lets go.
 * Until the file is made, the OpenFd guard holds the descriptor, so any failure on the way closes
 * it.
 */
#include "service/src/http/sealed_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quarn {

namespace {

// Closes the descriptor unless released: every early return below leaves nothing open.
struct OpenFd {
  int fd;
  ~OpenFd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

kinlet::Error failed(const char* what) {
  return kinlet::error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

kinlet::Result<std::shared_ptr<const SealedFile>> SealedFile::seal(std::string_view bytes) {
  OpenFd file{::memfd_create("quarn-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
  if (file.fd < 0) return failed("memfd_create");
  std::size_t written = 0;
  while (written < bytes.size()) {
    const auto n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
    // An interrupted write is retried; a zero-byte write counts as a failure, so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("write");
    written += static_cast<std::size_t>(n);
  }
  if (::fcntl(file.fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    return failed("sealing");
  return std::static_pointer_cast<const SealedFile>(
      std::make_shared<SealedFile>(Made{}, file.release(), bytes.size()));
}

SealedFile::~SealedFile() {
  ::close(fd_);
}

}  // namespace quarn
