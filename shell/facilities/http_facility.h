// HTTP fetch for the user interface, carried out natively so that the page reaches only the allowed
// addresses: the service origin (with and without "www." when its host is a name), GitHub's web host and
// every subdomain of GitHub's user-content host, HTTPS only; plus the service origin itself when it is plain
// http on loopback (development and tests). Anything else is refused before a connection is made, and so is
// a redirect that leads out of scope.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.h"
#include "config/settings.h"
#include "shell/shell.h"

namespace kinlet::shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;
  long timeout_ms = 30000;  // the whole request: connecting, sending and receiving
  // When given, the request stops within about a second of this turning true (the app is closing)
  // and fails, instead of holding the closing app until its time limit.
  const std::atomic<bool>* abandoned = nullptr;
};

struct HttpResponse {
  long status = 0;
  HeaderList headers;  // names in lower case, in arrival order
  std::string body;
  std::string redirect_url;  // where a 3xx answer points, if anywhere
};

// One request over libcurl (http and https only, redirects not followed). Blocking; safe on any thread.
Result<HttpResponse> perform_http(const HttpRequest& request);

// Performs `request`, following up to five redirects itself so that each hop is checked with
// `in_scope` before any connection to it. A redirect to another origin drops the credentials
// (Authorization, Cookie, Proxy-Authorization) and the body with its Content-* headers, and goes on
// as GET (HEAD stays HEAD), as browsers do.
Result<HttpResponse> fetch_following_redirects(HttpRequest request,
                                               const std::function<bool(std::string_view)>& in_scope);

// `text` with ASCII letters in lower case (header names, schemes and hosts compare that way).
std::string ascii_lower(std::string text);

// Header names the page may not set (browsers' forbidden request headers, any letter case).
bool is_forbidden_header(std::string_view name);

// The addresses the page may fetch.
class FetchScope {
 public:
  explicit FetchScope(const config::Settings& settings);
  bool allows(std::string_view url) const;

 private:
  std::string service_scheme_;
  std::string service_host_;
  std::string service_port_;
};

// Threads that answer on their own; the owner's destruction waits for the running ones.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads();
  void run(std::function<void()> work);

 private:
  struct Worker {
    std::atomic<bool> done{false};
    std::thread thread;
  };
  std::mutex mutex_;
  std::list<std::unique_ptr<Worker>> workers_;
};

// "http": operation "fetch" with {method, url, headers, body, timeoutMs} → {status, headers, body}.
std::unique_ptr<Facility> make_http_facility(const config::Settings& settings);

}  // namespace kinlet::shell
