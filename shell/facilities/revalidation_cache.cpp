/*
 * Keeps the last 200 response, with its ETag, for each pair of URL and Authorization value, and
 * revalidates it with If-None-Match, so an unchanged resource comes back from memory after a 304.
 * Entries sit in a list ordered most recently used first, guarded by a mutex, with a running byte
 * total; once the total passes the limit, the least recently used are evicted. The network call
 * runs outside the lock.
 */
#include "shell/facilities/revalidation_cache.h"

#include <algorithm>

namespace kinlet::shell {
namespace {

const std::string* header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // Header names arrive in any case, while `name` is given in lower case, so only the key is
    // lowered.
    if (ascii_lower(key) == name) return &value;
  }
  return nullptr;
}

}  // namespace

std::string RevalidationCache::key_of(const HttpRequest& request) {
  // The answer depends on who asks: the same address read with another token is another entry.
  const std::string* authorization = header(request.headers, "authorization");
  return request.url + '\n' + (authorization ? *authorization : std::string());
}

Result<HttpResponse> RevalidationCache::fetch(HttpRequest request, const Perform& perform) {
  // Only plain GETs: a page that validates by itself keeps its own conditional request.
  if (request.method != "GET" || header(request.headers, "if-none-match") ||
      header(request.headers, "if-modified-since")) {
    return perform(std::move(request));
  }
  const std::string key = key_of(request);
  Entry held;
  const bool have = lookup(key, held);
  if (have) request.headers.emplace_back("If-None-Match", held.etag);
  auto response = perform(std::move(request));
  if (!response) return response;
  // A 304 hands back the stored copy with its stored status. A 304 with nothing stored passes
  // through unchanged.
  if (response->status == 304 && have) return held.response;
  const std::string* etag = header(response->headers, "etag");
  const std::string* cache_control = header(response->headers, "cache-control");
  const bool storable = response->status == 200 && etag && !etag->empty() &&
                        !(cache_control && ascii_lower(*cache_control).find("no-store") != std::string::npos);
  if (storable) {
    keep(Entry{key, *etag, *response});
  } else if (have) {
    // A changed answer that cannot be stored makes the old copy stale, so it is removed rather
    // than served later.
    forget(key);
  }
  return response;
}

std::list<RevalidationCache::Entry>::iterator RevalidationCache::find(const std::string& key) {
  return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
}

void RevalidationCache::drop(std::list<Entry>::iterator entry) {
  bytes_ -= entry->response.body.size() + entry->key.size();
  entries_.erase(entry);
}

bool RevalidationCache::lookup(const std::string& key, Entry& out) {
  std::lock_guard lock(mutex_);
  auto it = find(key);
  if (it == entries_.end()) return false;
  entries_.splice(entries_.begin(), entries_, it);
  out = *it;
  return true;
}

void RevalidationCache::keep(Entry entry) {
  const std::size_t size = entry.response.body.size() + entry.key.size();
  // An entry bigger than the whole budget would evict everything and still not fit, so it is not
  // stored.
  if (size > max_bytes_) return;
  std::lock_guard lock(mutex_);
  if (auto same = find(entry.key); same != entries_.end()) drop(same);
  entries_.push_front(std::move(entry));
  bytes_ += size;
  while (bytes_ > max_bytes_ && !entries_.empty()) drop(std::prev(entries_.end()));
}

void RevalidationCache::forget(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (auto it = find(key); it != entries_.end()) drop(it);
}

}  // namespace kinlet::shell
