// Fan-out of stream events between the parts of one instance and, with Redis, between instances.
// Channels are plain names ("user:<handle>", "everyone", "presence"); payloads are opaque text.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"

namespace quarn {

class EventBus;

// Unsubscribes when destroyed.
class Subscription {
 public:
  Subscription() = default;
  Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}  // NOLINT
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    reset();
    cancel_ = std::exchange(other.cancel_, nullptr);
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }
  void reset() {
    if (cancel_) std::exchange(cancel_, nullptr)();
  }

 private:
  std::function<void()> cancel_;
};

class EventBus {
 public:
  using Handler = std::function<void(const std::string& payload)>;
  using Tap = std::function<void(const std::string& channel, const std::string& payload)>;
  virtual ~EventBus() = default;

  virtual void publish(const std::string& channel, const std::string& payload) = 0;
  // Handlers run on a bus thread or the publisher's thread; they must not block.
  Subscription subscribe(const std::string& channel, Handler handler);
  // Every delivery on every channel (before the channel's own handlers), under the same rules.
  Subscription tap(Tap tap);
  // Called after deliveries may have been missed (the shared bus reconnected): listeners catch up
  // from storage.
  Subscription on_resync(std::function<void()> handler);
  std::uint64_t published() const { return published_.load(); }

 protected:
  void deliver_locally(const std::string& channel, const std::string& payload);
  void resync_all();
  std::atomic<std::uint64_t> published_{0};

 private:
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  // Keyed by channel and subscription id, so that dropping one of many thousands of streams finds it
  // at once instead of walking the channel's subscribers; within a channel, in subscription order.
  std::map<std::pair<std::string, std::uint64_t>, std::shared_ptr<Handler>> handlers_;
  std::map<std::uint64_t, std::shared_ptr<Tap>> taps_;
  std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> resync_handlers_;
};

std::unique_ptr<EventBus> make_local_bus();
kinlet::Result<std::unique_ptr<EventBus>> make_redis_bus(const std::string& url);

}  // namespace quarn
