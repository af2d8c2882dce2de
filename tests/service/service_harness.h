// Drives real quarn-service processes over loopback HTTP: start and stop them, send requests,
// read event streams. The storage and bus engines come from QUARN_TEST_DATABASE_URL and
// QUARN_TEST_REDIS_URL when set (the engines stage), else SQLite in a temporary directory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test {

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A socket connected to the service on loopback (from `source`, another loopback address, when
// given). `receive_buffer` bytes, when given, are set before connecting, so the window never opens
// wider and a large answer has to wait for the reader.
int connect_loopback(std::uint16_t port, const std::string& source = "", int receive_buffer = 0);
// Sends all of `data` (less when the server stops reading and closes: its answer still tells).
void send_all(int fd, const std::string& data);
// Reads an answer's status line and headers from `text`: where its body starts, or npos while the
// head is incomplete.
std::size_t parse_head(const std::string& text, int& status, std::map<std::string, std::string>& headers);

// A request over a fresh connection ("Connection: close").
Reply http(std::uint16_t port, const std::string& method, const std::string& target,
           const HeaderList& headers = {}, const std::string& body = "");

// Sends `bytes` as they are over a fresh connection (from `source`, another loopback address, when
// given) and answers everything that came back until the server closed.
std::string raw_exchange(std::uint16_t port, const std::string& bytes, const std::string& source = "");

// A connection that sends nothing, closed when destroyed.
class IdleSocket {
 public:
  IdleSocket(std::uint16_t port, const std::string& source);
  ~IdleSocket();
  IdleSocket(const IdleSocket&) = delete;
  IdleSocket& operator=(const IdleSocket&) = delete;
  // The server closed it (within `wait`).
  bool closed_by_peer(std::chrono::milliseconds wait) const;
  // Sends one keep-alive request and reads its answer's status line (within `wait`); the status code,
  // or 0 when none came. The connection stays open.
  int request(const std::string& method, const std::string& path, const std::string& authorization,
              std::chrono::milliseconds wait);

 private:
  int fd_;
};

class ServiceProcess {
 public:
  // Starts the binary with `args` plus --listen 127.0.0.1:0 and a private data directory (unless given),
  // with at most `open_files` descriptors when given (soft and hard limit).
  explicit ServiceProcess(std::vector<std::string> args, bool use_engines_from_env = true,
                          std::optional<unsigned> open_files = std::nullopt);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  std::uint16_t port() const { return port_; }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // SIGTERM and wait; answers the exit status (or -1 when it had to be killed).
  int stop(std::chrono::seconds patience = std::chrono::seconds(15));
  std::string log() const;  // what the process wrote to standard error
  const std::filesystem::path& dir() const { return dir_; }

  Reply get(const std::string& target, const std::string& token = "") const;
  Reply post(const std::string& target, const std::string& json, const std::string& token = "") const;
  Reply del(const std::string& target, const std::string& token = "") const;
  // Signs in through the development sign-in; answers the token.
  std::string sign_in(const std::string& handle) const;

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::filesystem::path dir_;
};

// Runs the binary to completion (for --help and refused configurations).
struct RunResult {
  int status;
  std::string out;
};
// `env` entries (NAME=value) are added to the binary's environment.
RunResult run_to_end(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// A handle unique to this test run, so suites can share one database.
std::string unique_handle(const std::string& stem);

struct SseEvent {
  std::string id, event, data;
  bool comment = false;
};

class SseClient {
 public:
  SseClient(std::uint16_t port, const std::string& target, const HeaderList& headers = {});
  ~SseClient();
  SseClient(const SseClient&) = delete;
  SseClient& operator=(const SseClient&) = delete;
  int status() const { return status_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }
  // The next event (or comment, when `comments`), waiting at most `timeout`.
  std::optional<SseEvent> next(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                               bool comments = false);
  // Next named event, skipping comments.
  std::optional<SseEvent> next_event(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return next(timeout, false);
  }
  // The id of the `ready` event a message stream opens with (waiting for it), or empty. The events
  // above skip it.
  std::string ready_id(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  int status_ = 0;
  std::map<std::string, std::string> headers_;
  std::string buffer_;
  std::optional<std::string> ready_id_;
};

// Waits until `condition` holds or `timeout` passes.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    struct timespec pause {
      0, 20'000'000
    };
    nanosleep(&pause, nullptr);
  }
  return condition();
}

}  // namespace quarn::test
