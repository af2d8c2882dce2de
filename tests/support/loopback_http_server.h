// A small HTTP/1.1 server on 127.0.0.1 (a private port) standing in, in tests, for a server the code
// under test talks to: the network's service, a release host, the model hub, GitHub. Each request is
// answered by a handler, or by the canned answer set for its path. It records every request and
// counts every connection, including ones that were never read (so "no connection at all" can be
// checked).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kinlet::test_support {

struct RecordedRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct CannedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool never_answer = false;  // keep the connection open without a reply until the server stops
  // When set, the answer promises the whole body but the connection is closed after this many bytes
  // of it.
  std::optional<size_t> cut_after = std::nullopt;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<CannedResponse(const RecordedRequest&)>;

  explicit LoopbackHttpServer(Handler handler);
  // Answers each path with what `set` gave it, and anything else with 404 "no such file".
  LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
  ~LoopbackHttpServer();

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }
  // The canned answer for `path` (for a server made without a handler).
  void set(const std::string& path, CannedResponse response);

  // Connections made so far, counting ones still waiting in the listen queue.
  int connections();
  std::vector<RecordedRequest> requests();

 private:
  void serve();
  void accept_pending(bool wait);
  void handle(int fd);

  Handler handler_;
  std::map<std::string, CannedResponse> routes_;  // guarded by mutex_
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  int connections_ = 0;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> handlers_;
  std::thread thread_;
};

}  // namespace kinlet::test_support
