#include "service/src/bus/event_bus.h"

#include <vector>

namespace quarn {

Subscription EventBus::subscribe(const std::string& channel, Handler handler) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  handlers_.emplace(channel, std::pair{id, std::make_shared<Handler>(std::move(handler))});
  return Subscription([this, channel, id] {
    std::lock_guard inner(mutex_);
    auto [first, last] = handlers_.equal_range(channel);
    for (auto it = first; it != last; ++it) {
      if (it->second.first == id) {
        handlers_.erase(it);
        break;
      }
    }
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
  std::vector<std::shared_ptr<Handler>> targets;
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = handlers_.equal_range(channel);
    for (auto it = first; it != last; ++it) targets.push_back(it->second.second);
  }
  for (const auto& handler : targets) (*handler)(payload);
}

void EventBus::resync_all() {
  std::vector<std::shared_ptr<std::function<void()>>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, handler] : resync_handlers_) targets.push_back(handler);
  }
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
