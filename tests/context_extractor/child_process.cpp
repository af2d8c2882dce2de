/*
 * Starts a helper program with posix_spawn, its standard input and output wired to two pipes, and
 * keeps the parent's ends for writing input and reading output line by line. read_line buffers raw
 * reads until a newline appears. The destructor closes the input first, then reaps the child, then
 * closes the output, so a child that reads to end of input can finish before the wait.
 */
#include "tests/context_extractor/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kinlet::test_support {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int input[2];
  int output[2];
  // O_CLOEXEC keeps the pipe ends out of the child except for the dup2 copies; if the child
  // inherited the write end of its own input, it would never see end of input.
  if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // args[0] is used as the program path, and posix_spawn does not search PATH, so argv[0] must
  // name the file itself.
  const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  to_child_ = input[1];
  from_child_ = output[0];
  if (spawned != 0) {
    ::close(to_child_);
    ::close(from_child_);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  }
}

ChildProcess::~ChildProcess() {
  close_input();
  wait();
  if (from_child_ >= 0) ::close(from_child_);
}

std::optional<std::string> ChildProcess::read_line() {
  while (true) {
    if (auto newline = buffered_.find('\n'); newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    char chunk[256];
    const ssize_t got = ::read(from_child_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // At end of output or on an error the call returns nothing, and any text after the last
    // newline is never handed out.
    if (got <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<size_t>(got));
  }
}

void ChildProcess::close_input() {
  if (to_child_ >= 0) {
    ::close(to_child_);
    to_child_ = -1;
  }
}

int ChildProcess::wait() {
  // The status is cached because waitpid can reap a child only once, so a later call, such as the
  // destructor's, returns the same value.
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // An exit(3) gives 3; a child ended by a signal gives -1.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return *status_;
}

}  // namespace kinlet::test_support
