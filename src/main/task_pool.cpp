/*
 * Runs queued tasks on a fixed set of jthreads and counts detached background threads so a caller
 * can block until they are all done.
 */
#include "main/task_pool.h"

namespace kinlet::app {

TaskPool::TaskPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) {
    workers_.emplace_back([this](const std::stop_token& stop) { run(stop); });
  }
}

// The jthread members join after this body, so destruction waits for running tasks.
TaskPool::~TaskPool() {
  for (auto& worker : workers_) worker.request_stop();
  ready_.notify_all();
}

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::run(const std::stop_token& stop) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // Returns false only if a stop was requested while the queue was empty; while tasks remain,
      // the predicate holds and the worker keeps taking them.
      if (!ready_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // The task runs outside the lock, so other workers can dequeue at the same time.
    task();
  }
}

void TrackedBackgroundWork::spawn(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // The count rises before the thread starts, so wait_idle cannot see zero before the work has
    // begun.
    ++running_;
  }
  std::thread([this, work = std::move(work)] {
    try {
      work();
    } catch (...) {
      // A background failure must not take the process down; its owner reports its own errors.
    }
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }).detach();
}

void TrackedBackgroundWork::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace kinlet::app
