/*
 * Keeps one EventBus's handlers, taps and resync callbacks under one mutex and calls them outside
 * it. Each delivery copies the matching shared_ptrs under the lock, then runs taps before the
 * channel's handlers. Every registration returns a Subscription whose cancel erases its entry.
 * LocalBus only counts each publish and delivers on the publisher's thread.
 */
#include "service/src/bus/event_bus.h"

#include <vector>

namespace quarn {

Subscription EventBus::subscribe(const std::string& channel, Handler handler) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  handlers_.emplace(std::pair{channel, id}, std::make_shared<Handler>(std::move(handler)));
  // The cancel captures this, so the bus must outlive every Subscription it hands out.
  return Subscription([this, channel, id] {
    std::lock_guard inner(mutex_);
    handlers_.erase(std::pair{channel, id});
  });
}

Subscription EventBus::tap(Tap tap) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  taps_.emplace(id, std::make_shared<Tap>(std::move(tap)));
  return Subscription([this, id] {
    std::lock_guard inner(mutex_);
    taps_.erase(id);
  });
}

Subscription EventBus::on_resync(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  resync_handlers_.emplace(id, std::make_shared<std::function<void()>>(std::move(handler)));
  return Subscription([this, id] {
    std::lock_guard inner(mutex_);
    resync_handlers_.erase(id);
  });
}

void EventBus::deliver_locally(const std::string& channel, const std::string& payload) {
  std::vector<std::shared_ptr<Tap>> taps;
  std::vector<std::shared_ptr<Handler>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, tap] : taps_) taps.push_back(tap);
    // A channel's handlers are adjacent in the map with ids of 0 or more. lower_bound lands on the
    // first of them, and the loop stops at the next channel name.
    const auto first = handlers_.lower_bound(std::pair{channel, std::uint64_t{0}});
    for (auto it = first; it != handlers_.end() && it->first.first == channel; ++it)
      targets.push_back(it->second);
  }
  // Callbacks run without the lock, so they may subscribe, cancel or publish. The copied
  // shared_ptrs keep a handler alive, so a handler cancelled meanwhile can still run this once.
  for (const auto& tap : taps) (*tap)(channel, payload);
  for (const auto& handler : targets) (*handler)(payload);
}

void EventBus::resync_all() {
  std::vector<std::shared_ptr<std::function<void()>>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, handler] : resync_handlers_) targets.push_back(handler);
  }
  // Resync callbacks follow the same copy-then-call pattern, in registration order.
  for (const auto& handler : targets) (*handler)();
}

namespace {

class LocalBus final : public EventBus {
 public:
  void publish(const std::string& channel, const std::string& payload) override {
    ++published_;
    deliver_locally(channel, payload);
  }
};

}  // namespace

std::unique_ptr<EventBus> make_local_bus() {
  return std::make_unique<LocalBus>();
}

}  // namespace quarn
