// The open event streams of one server: kept alive until they close, and each owner's listed
// oldest first for the per-owner cap. Free of the HTTP library; the stream type is only named.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quarn {

class EventStream;

class StreamRegistry {
 public:
  // Adds `stream` under `owner`; answers the owner's oldest open stream when this one takes them
  // beyond `cap` (the caller closes it), else nothing.
  std::shared_ptr<EventStream> add(const std::shared_ptr<EventStream>& stream, const std::string& owner,
                                   std::size_t cap);
  void remove(const std::shared_ptr<EventStream>& stream, const std::string& owner);
  std::vector<std::shared_ptr<EventStream>> all();

 private:
  std::mutex mutex_;
  std::set<std::shared_ptr<EventStream>> streams_;
  std::map<std::string, std::deque<std::weak_ptr<EventStream>>> by_owner_;
};

}  // namespace quarn
