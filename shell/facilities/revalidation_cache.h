// The last answer of each GET the server gave a validator (ETag), per address and sign-in: the next
// GET asks with If-None-Match, and an unchanged answer (304) is handed over from here — what a
// browser's HTTP cache does for a page that polls the same list every few seconds.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "shell/facilities/http_facility.h"

namespace kinlet::shell {

class RevalidationCache {
 public:
  using Perform = std::function<Result<HttpResponse>(HttpRequest)>;
  explicit RevalidationCache(std::size_t max_bytes = 32u << 20) : max_bytes_(max_bytes) {}

  Result<HttpResponse> fetch(HttpRequest request, const Perform& perform);

 private:
  struct Entry {
    std::string key;
    std::string etag;
    HttpResponse response;
  };
  static std::string key_of(const HttpRequest& request);
  std::list<Entry>::iterator find(const std::string& key);  // under mutex_
  void drop(std::list<Entry>::iterator entry);              // under mutex_
  bool lookup(const std::string& key, Entry& out);
  void keep(Entry entry);
  void forget(const std::string& key);

  std::size_t max_bytes_;
  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::size_t bytes_ = 0;
};

}  // namespace kinlet::shell
