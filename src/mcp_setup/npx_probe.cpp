#include "mcp_setup/npx_probe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"

extern char** environ;

namespace kinlet::mcp_setup {
namespace {

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

}  // namespace

bool check_npx_available() {
  int ends[2];
  // Close-on-exec, so a program another thread starts meanwhile does not keep the pipe open.
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);

  FileActions actions;
  if (!actions.ok()) return false;
  // The child's output goes into the pipe (dup2 clears close-on-exec on the copies); stdin is empty.
  if (::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO) != 0 ||
      ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDERR_FILENO) != 0) {
    return false;
  }
  char program[] = "which";
  char argument[] = "npx";
  char* argv[] = {program, argument, nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "which", actions.get(), nullptr, argv, environ) != 0) return false;
  write_end.reset();

  // Drain the output so the child never blocks on a full pipe; its content does not matter.
  char buffer[512];
  for (;;) {
    ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kinlet::mcp_setup
