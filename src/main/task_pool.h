// A fixed set of worker threads taking tasks from one queue. Stopping drains nothing: queued tasks
// that have not started are dropped, running ones finish.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "main/command.h"

namespace kinlet::app {

class TaskPool {
 public:
  explicit TaskPool(unsigned threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  void post(std::function<void()> task);

 private:
  void run(const std::stop_token& stop);

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> workers_;
};

// Tracks detached background threads so a short-lived process can wait for them.
class TrackedBackgroundWork final : public BackgroundWork {
 public:
  void spawn(std::function<void()> work) override;
  void wait_idle();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace kinlet::app
