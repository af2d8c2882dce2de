// A helper process for a test, with pipes to its standard input and output. The destructor closes
// its input and waits for it, so no process outlives the test.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kinlet::test_support {

class ChildProcess {
 public:
  // Throws when the program cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The next line of its output without the newline; none at the end of its output.
  std::optional<std::string> read_line();
  // Signals the end of its input.
  void close_input();
  // Waits for it to end; its exit status, or -1 when a signal ended it.
  int wait();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

}  // namespace kinlet::test_support
