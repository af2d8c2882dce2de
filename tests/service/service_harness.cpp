/*
 * Runs the service binary as a child process and talks to it over loopback TCP with hand-built
 * HTTP/1.1 requests. ServiceProcess forks and execs the binary, learns the port from the first
 * line it prints to standard output, and stops it with SIGTERM, then SIGKILL once a deadline
 * passes. get, post, del and sign_in go through http, which opens a fresh connection, writes with
 * send_all, reads until the server closes and splits the answer with parse_head. IdleSocket and
 * SseClient keep one connection open and read only as far as one answer or one event needs.
 * SseClient keeps unread bytes in buffer_, which next and ready_id both consume, so what one call
 * leaves over feeds the next.
 */
#include "tests/service/service_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quarn::test {
namespace {

// Everything the server sends until it closes (or the receive timeout passes); closes `fd`.
std::string read_until_close(int fd) {
  std::string text;
  char buffer[16384];
  for (;;) {
    // Returns 0 when the peer closed and -1 on error, which includes the 20-second SO_RCVTIMEO
    // from connect_loopback expiring, so a server that never closes still yields whatever arrived.
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Numbers the handles unique_handle makes within one process; atomic, so concurrent callers get
// distinct values.
std::atomic<int> g_counter{0};

}  // namespace

int connect_loopback(std::uint16_t port, const std::string& source, int receive_buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // Set before connect so the connection starts with this buffer size; the kernel may round or cap
  // the value.
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    // Port 0 in `from`: only the source address is chosen, and the kernel picks the source port.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      throw std::runtime_error("cannot bind " + source);
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
  }
  // Bounds every blocking recv on this socket, read_until_close's included.
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may refuse early (413); the reply still tells
    sent += static_cast<std::size_t>(n);
  }
}

// Parses "HTTP/1.1 200 OK\r\nName: value\r\n...\r\n\r\n"; answers the offset after the head.
std::size_t parse_head(const std::string& text, int& status, std::map<std::string, std::string>& headers) {
  const auto end = text.find("\r\n\r\n");
  if (end == std::string::npos) return std::string::npos;
  std::istringstream in(text.substr(0, end));
  std::string line;
  std::getline(in, line);
  // The code is the three characters after "HTTP/1.1 ": for "HTTP/1.1 404 Not Found", substr(9, 3)
  // is "404". A status line shorter than nine characters makes substr throw.
  status = std::atoi(line.substr(9, 3).c_str());
  while (std::getline(in, line)) {
    // getline splits on '\n' only, so each CRLF leaves a '\r' to drop; the status line keeps its
    // '\r', but only its fixed columns are read.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // Names are lower-cased so header("location") matches whatever case the server used; a
    // repeated header keeps only its last value.
    headers[lower(line.substr(0, colon))] = value;
  }
  return end + 4;
}

Reply http(std::uint16_t port, const std::string& method, const std::string& target,
           const HeaderList& headers, const std::string& body) {
  const int fd = connect_loopback(port);
  // Connection: close makes the server end the connection after one answer, and read_until_close
  // treats that close as the end of the body.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    request += name + ": " + value + "\r\n";
    if (lower(name) == "content-type") has_type = true;
  }
  // A POST always gets a Content-Length, even 0, and a JSON Content-Type unless the caller gave
  // one; other methods send them only with a body.
  if (!body.empty() || method == "POST") {
    if (!has_type) request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  send_all(fd, request);
  std::string text = read_until_close(fd);
  Reply reply;
  const auto body_at = parse_head(text, reply.status, reply.headers);
  if (body_at == std::string::npos) throw std::runtime_error("no HTTP answer for " + method + " " + target);
  reply.body = text.substr(body_at);
  return reply;
}

std::string raw_exchange(std::uint16_t port, const std::string& bytes, const std::string& source) {
  const int fd = connect_loopback(port, source);
  send_all(fd, bytes);
  std::string text = read_until_close(fd);
  return text;
}

IdleSocket::IdleSocket(std::uint16_t port, const std::string& source) : fd_(connect_loopback(port, source)) {}

IdleSocket::~IdleSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool IdleSocket::closed_by_peer(std::chrono::milliseconds wait) const {
  // POLLIN plus a peek of 0 bytes means FIN arrived; pending data or a recv error count as not
  // closed, and MSG_PEEK leaves data for later reads.
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  return ::recv(fd_, &c, 1, MSG_PEEK) == 0;
}

int IdleSocket::request(const std::string& method, const std::string& path, const std::string& authorization,
                        std::chrono::milliseconds wait) {
  // No Connection header, so HTTP/1.1 keep-alive applies and the socket stays usable.
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!authorization.empty()) text += "Authorization: " + authorization + "\r\n";
  send_all(fd_, text + "\r\n");
  // Read until the head and the body it announces have arrived; the connection stays open.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string answer;
  for (;;) {
    int status = 0;
    std::map<std::string, std::string> headers;
    if (const auto body_at = parse_head(answer, status, headers); body_at != std::string::npos) {
      // With no Content-Length the answer counts as head only; with "Content-Length: 12" and a
      // body starting at offset 100, it returns once 112 bytes are buffered.
      const auto length = headers.contains("content-length") ? std::stoul(headers["content-length"]) : 0;
      if (answer.size() >= body_at + length) return status;
    }
    // Checked after parsing, so an answer that is already complete wins over an expired deadline.
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    pollfd p{fd_, POLLIN, 0};
    // 50 ms polls so the deadline is rechecked at least that often.
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return 0;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string unique_handle(const std::string& stem) {
  // Computed once per process from the pid and the clock, each mod 100000: pid 4242 at time
  // 1234567890 gives "4242x67890"; the counter then separates handles within the run.
  static const std::string run =
      std::to_string(::getpid() % 100000) + "x" + std::to_string(std::time(nullptr) % 100000);
  return stem + "-" + run + "-" + std::to_string(g_counter++);
}

ServiceProcess::ServiceProcess(std::vector<std::string> args, bool use_engines_from_env,
                               std::optional<unsigned> open_files) {
  char pattern[] = "/tmp/quarn-service-test-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so pattern then holds the created path.
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  // Flags are recognised only as separate whole arguments, as in "--listen", "addr".
  bool has_listen = false, has_data = false, has_cadence = false;
  for (const auto& a : args) {
    if (a == "--listen") has_listen = true;
    if (a == "--data-dir") has_data = true;
    if (a == "--presence-every") has_cadence = true;
  }
  // Port 0 lets the kernel pick a free port; the service reports it on its first line, read below.
  if (!has_listen) args.insert(args.end(), {"--listen", "127.0.0.1:0"});
  if (!has_data) args.insert(args.end(), {"--data-dir", (dir_ / "data").string()});
  // Tests read the presence list right after they change it: it takes in changes at once here.
  if (!has_cadence) args.insert(args.end(), {"--presence-every", "0"});
  if (use_engines_from_env) {
    // An empty variable counts as unset.
    if (const char* db = std::getenv("QUARN_TEST_DATABASE_URL"); db && *db)
      args.insert(args.end(), {"--database", db});
    if (const char* redis = std::getenv("QUARN_TEST_REDIS_URL"); redis && *redis) {
      args.insert(args.end(), {"--redis", redis});
    }
  }
  int out[2];
  // The child's dup2 copy on stdout is not close-on-exec, while the original pipe ends are closed
  // at exec.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string err_path = (dir_ / "stderr.log").string();
  // In the child: descriptor limit, stdout to the pipe, stderr to stderr.log, then exec;
  // _exit(127) if exec fails, which the parent sees as the pipe closing with no port line.
  pid_ = fork();
  if (pid_ == 0) {
    if (open_files) {
      const rlimit limit{*open_files, *open_files};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    dup2(out[1], 1);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    std::vector<char*> argv;
    std::string bin = QUARN_SERVICE_BIN;
    argv.push_back(bin.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  ::close(out[1]);
  // The first line names the port.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Reads until a newline or 30 s; with the parent's write end closed, read returns 0 once the
  // child exits, ending the wait early.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char c[256];
    const auto n = ::read(out[0], c, sizeof c);
    if (n <= 0) break;
    line.append(c, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  const auto at = line.find("http://127.0.0.1:");
  if (at == std::string::npos) {
    // Stops the child before throwing so a failed start leaves no process running; the log is
    // appended for diagnosis.
    stop(std::chrono::seconds(2));
    throw std::runtime_error("service did not start: " + line + log());
  }
  port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + at + 17));
}

ServiceProcess::~ServiceProcess() {
  // Stops before removing the directory because the running service writes into it; removal errors
  // are ignored through ec.
  if (pid_ > 0) stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

int ServiceProcess::stop(std::chrono::seconds patience) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // WNOHANG with 20 ms pauses instead of a blocking wait, so the patience deadline can be
    // enforced.
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      // Reaps the killed child so no zombie remains.
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    struct timespec pause {
      0, 20'000'000
    };
    nanosleep(&pause, nullptr);
  }
  pid_ = -1;
  // Death by any signal, SIGTERM included, gives -1; only a normal exit gives its code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ServiceProcess::log() const {
  std::ifstream in(dir_ / "stderr.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Reply ServiceProcess::get(const std::string& target, const std::string& token) const {
  HeaderList h;
  if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
  return http(port_, "GET", target, h);
}

Reply ServiceProcess::post(const std::string& target, const std::string& json,
                           const std::string& token) const {
  HeaderList h;
  if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
  return http(port_, "POST", target, h, json);
}

Reply ServiceProcess::del(const std::string& target, const std::string& token) const {
  HeaderList h;
  if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
  return http(port_, "DELETE", target, h);
}

std::string ServiceProcess::sign_in(const std::string& handle) const {
  const auto r = http(port_, "POST", "/api/auth/dev", {{"Content-Type", "application/x-www-form-urlencoded"}},
                      "handle=" + handle + "&redirect=http%3A%2F%2Flocalhost%3A4567%2Fcallback");
  const std::string location = r.header("location");
  const auto at = location.find("token=");
  if (r.status != 302 || at == std::string::npos) throw std::runtime_error("sign-in failed: " + r.body);
  // Takes the 64 characters after "token=" in Location, or fewer if the header ends first.
  return location.substr(at + 6, 64);
}

RunResult run_to_end(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::string command = "env";
  // Each env entry and argument is single-quoted for the shell; env adds the entries before
  // running the binary, and 2>&1 captures standard error with the output.
  for (const auto& e : env) command += " '" + e + "'";
  command += " " + std::string(QUARN_SERVICE_BIN);
  for (const auto& a : args) command += " '" + a + "'";
  command += " 2>&1";
  RunResult result{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  while (auto n = fread(buffer, 1, sizeof buffer, pipe)) result.out.append(buffer, n);
  const int status = pclose(pipe);
  // A binary killed by a signal gives -1, as does a failed popen above.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

SseClient::SseClient(std::uint16_t port, const std::string& target, const HeaderList& headers) {
  fd_ = connect_loopback(port);
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "\r\n";
  send_all(fd_, request);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t body_at = std::string::npos;
  // The 10-second deadline is shared across fills; body bytes already read stay in buffer_ for
  // next.
  while ((body_at = parse_head(buffer_, status_, headers_)) == std::string::npos) {
    if (!fill(deadline)) throw std::runtime_error("no stream answer");
  }
  buffer_.erase(0, body_at);
}

SseClient::~SseClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool SseClient::fill(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Deadline passed: fails without polling, so no call waits past the caller's deadline.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[8192];
  const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

namespace {

SseEvent parse_sse_block(const std::string& block) {
  SseEvent e;
  std::istringstream in(block);
  for (std::string line; std::getline(in, line);) {
    // A line starting with ':' is a comment and its text goes into data; fields match only with
    // one space after the colon, and a later data line overwrites earlier data.
    if (line.rfind(":", 0) == 0) {
      e.comment = true;
      e.data = line.substr(1);
    } else if (line.rfind("id: ", 0) == 0) {
      e.id = line.substr(4);
    } else if (line.rfind("event: ", 0) == 0) {
      e.event = line.substr(7);
    } else if (line.rfind("data: ", 0) == 0) {
      e.data = line.substr(6);
    }
  }
  return e;
}

}  // namespace

std::optional<SseEvent> SseClient::next(std::chrono::milliseconds timeout, bool comments) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A block is parsed only once its blank-line terminator is buffered, so a partly received
    // event waits for more bytes.
    const auto end = buffer_.find("\n\n");
    if (end == std::string::npos) {
      if (!fill(deadline)) return std::nullopt;
      continue;
    }
    SseEvent e = parse_sse_block(buffer_.substr(0, end));
    buffer_.erase(0, end + 2);
    // A block with a comment line but no event name is a comment; a named event that also had a
    // comment line is returned as an event.
    if (e.comment && e.event.empty()) {
      if (comments) return e;
      continue;
    }
    if (e.event.empty()) continue;  // "retry:" and the like
    if (e.event == "ready") {
      // Recorded for ready_id and never returned, so next_event callers do not see it.
      ready_id_ = e.id;
      continue;
    }
    return e;
  }
}

std::string SseClient::ready_id(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The ready event comes before any other: reading up to it consumes nothing a test waits for.
  while (!ready_id_) {
    const auto end = buffer_.find("\n\n");
    if (end == std::string::npos) {
      if (!fill(deadline)) return {};
      continue;
    }
    SseEvent e = parse_sse_block(buffer_.substr(0, end));
    // Checked before erasing: a different named event stays in buffer_ for next and empty is
    // returned, so ready_id never consumes a test's event.
    if (!e.event.empty() && e.event != "ready") return {};
    buffer_.erase(0, end + 2);
    if (e.event == "ready") ready_id_ = e.id;
  }
  return *ready_id_;
}

}  // namespace quarn::test
