/*
 * Keeps every open stream alive in one set and lists each owner's streams, oldest first, as weak
 * pointers for the per-owner cap; every method holds one mutex.
 */
#include "service/src/http/stream_registry.h"

namespace quarn {

std::shared_ptr<EventStream> StreamRegistry::add(const std::shared_ptr<EventStream>& stream,
                                                 const std::string& owner, std::size_t cap) {
  std::lock_guard lock(mutex_);
  streams_.insert(stream);
  // One owner cannot hold the whole instance: beyond the cap their oldest stream gives way.
  auto& list = by_owner_[owner];
  list.push_back(stream);
  // Streams already gone are dropped from the list and skipped. For example, with cap 2 and list
  // [a, b, c] where a is alive, a leaves the list and is answered, but stays in the set until its
  // own remove.
  while (list.size() > cap) {
    auto evicted = list.front().lock();
    list.pop_front();
    if (evicted) return evicted;
  }
  return nullptr;
}

void StreamRegistry::remove(const std::shared_ptr<EventStream>& stream, const std::string& owner) {
  std::lock_guard lock(mutex_);
  streams_.erase(stream);
  auto owned = by_owner_.find(owner);
  if (owned == by_owner_.end()) return;
  auto& list = owned->second;
  std::erase_if(list, [&](const std::weak_ptr<EventStream>& w) {
    auto s = w.lock();
    return !s || s == stream;
  });
  if (list.empty()) by_owner_.erase(owned);
}

std::vector<std::shared_ptr<EventStream>> StreamRegistry::all() {
  std::lock_guard lock(mutex_);
  return {streams_.begin(), streams_.end()};
}

}  // namespace quarn
