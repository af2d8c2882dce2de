// A small HTTP/1.1 server on 127.0.0.1 (a private port) standing in for the network's service and
// release host in tests. It records every request and counts every connection, including ones that
// were never read (so "no connection at all" can be checked).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kinlet::test_desktop {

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
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<CannedResponse(const RecordedRequest&)>;

  explicit LoopbackHttpServer(Handler handler);
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
  ~LoopbackHttpServer();

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Connections made so far, counting ones still waiting in the listen queue.
  int connections();
  std::vector<RecordedRequest> requests();

 private:
  void serve();
  void accept_pending(bool wait);
  void handle(int fd);

  Handler handler_;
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

}  // namespace kinlet::test_desktop
