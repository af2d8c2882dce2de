// A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port) standing in for the model hub: each path
// has a canned answer, and the server counts the requests it receives.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kinlet::test_support {

struct CannedResponse {
  std::string status_line = "200 OK";  // after "HTTP/1.1 "
  std::string headers;                 // extra header lines, each ending in "\r\n"
  std::string body;
  // When set, the answer promises the whole body but the connection is closed after this many
  // bytes of it.
  std::optional<size_t> cut_after;
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
  ~LoopbackHttpServer();

  void set(const std::string& path, CannedResponse response);
  std::string url(const std::string& path) const;
  int requests() const { return requests_; }

 private:
  void serve();
  void answer(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::map<std::string, CannedResponse> routes_;
  std::thread thread_;
};

}  // namespace kinlet::test_support
