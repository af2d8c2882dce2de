/*
 * Low-level POSIX writes for the installer: an exclusively created fresh file, an in-place rewrite
 * and a permission probe. Every failure comes back as the strerror text of its errno, and each
 * write is flushed with fsync before the descriptor is closed.
 */
#include "mcp_setup/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/unique_fd.h"

namespace kinlet::mcp_setup {
namespace {

std::string errno_text(int code) {
  return std::strerror(code);
}

// Writes everything; 0 or the errno of the failing write.
int write_all(int fd, std::string_view content) {
  // Loops because write may accept fewer bytes than asked: if it takes 3 of 10, the remaining 7
  // are sent on the next pass. A call interrupted by a signal is retried.
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

}  // namespace

Status write_fresh_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  ::unlink(path.c_str());  // a leftover of an earlier failed attempt; absence is fine
  // O_EXCL with O_NOFOLLOW makes open fail rather than reuse or follow anything that reappears at
  // the path after the unlink.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return error(errno_text(errno));
  int code = 0;
  // The mode given to open is reduced by the umask, so fchmod sets the exact bits afterwards.
  if (::fchmod(fd.get(), mode) != 0) code = errno;
  if (code == 0) code = write_all(fd.get(), content);
  if (code == 0 && ::fsync(fd.get()) != 0) code = errno;
  if (code == 0 && fd.close_now() != 0) code = errno;
  if (code != 0) {
    ::unlink(path.c_str());
    return error(errno_text(code));
  }
  return {};
}

Status write_in_place(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  // The mode only matters when the file is created, and then the umask still applies.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return error(errno_text(errno));
  int code = write_all(fd.get(), content);
  if (code == 0 && ::fsync(fd.get()) != 0) code = errno;
  if (code == 0 && fd.close_now() != 0) code = errno;
  if (code != 0) return error(errno_text(code));
  return {};
}

std::optional<mode_t> permission_bits(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Masks away the file type and the setuid, setgid and sticky bits: an st_mode of 0100644 gives
  // 0644.
  return info.st_mode & 0777;
}

}  // namespace kinlet::mcp_setup
