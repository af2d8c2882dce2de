/*
 * Writes, creates and reads files with plain POSIX calls, answering failures with the system's
 * description of the error. write_file_atomically writes a temporary file beside the target,
 * flushes and closes it, then renames it over the target. After the temporary file has been
 * created, any failure unlinks it.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>

#include "common/unique_fd.h"

namespace kinlet {
namespace {

std::string errno_text(int code) {
  return std::strerror(code);
}

std::string unique_temp_name(const std::filesystem::path& target) {
  std::random_device rd;
  std::ostringstream name;
  // For /a/config.json, pid 4242 and a random 0x1f3a this gives .config.json.tmp-4242-1f3a; the
  // leading dot hides it from plain listings.
  name << "." << target.filename().string() << ".tmp-" << ::getpid() << "-" << std::hex << rd();
  return name.str();
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view content,
                             const AtomicWriteOptions& options) {
  // A bare file name gets ".", so the temporary file is made beside the target, where rename can
  // replace the target in one step.
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::filesystem::path temp =
      dir / (options.temp_name.empty() ? unique_temp_name(path) : options.temp_name);

  // O_EXCL for generated names; a fixed name may be left over from a crash and is replaced.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  // Both kinds of name are created exclusively; for a fixed name the leftover file is unlinked
  // first so that create can succeed, and any unlink error is ignored.
  if (options.temp_name.empty()) {
    flags |= O_EXCL;
  } else {
    ::unlink(temp.c_str());
    flags |= O_EXCL;
  }
  UniqueFd fd(::open(temp.c_str(), flags, options.mode));
  if (fd.get() < 0) return error(errno_text(errno));
  // The umask may have narrowed the bits; state them exactly.
  if (::fchmod(fd.get(), options.mode) != 0) {
    // errno is saved before unlink, which may overwrite it.
    int code = errno;
    ::unlink(temp.c_str());
    return error(errno_text(code));
  }
  const char* data = content.data();
  size_t left = content.size();
  // write may take fewer bytes than asked, so the loop advances by what was written; empty content
  // skips the loop and leaves an empty file.
  while (left > 0) {
    ssize_t written = ::write(fd.get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::unlink(temp.c_str());
      return error(errno_text(code));
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  // fsync puts the bytes on disk before the rename makes them visible; when fsync fails, the ||
  // skips close_now and UniqueFd's destructor closes the descriptor.
  if (::fsync(fd.get()) != 0 || fd.close_now() != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return error(errno_text(code));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return error(errno_text(code));
  }
  return {};
}

Status ensure_private_directory(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return error(ec.message());
  // mkdir's bits are only ever narrowed by the umask, so 0700 stays 0700 even under umask 000.
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  const int code = errno;
  struct stat info {};
  // An existing directory, or a link that stat follows to one, is accepted with its bits
  // untouched; an existing non-directory still fails with EEXIST's text.
  if (code == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return error(errno_text(code));
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return error(errno_text(errno));
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return error(errno_text(errno));  // EISDIR for a directory
    }
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

}  // namespace kinlet
