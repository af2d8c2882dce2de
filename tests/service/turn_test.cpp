// TURN credentials handed out by the service, checked by a real TURN server (coturn) sharing the
// secret: an allocation with them succeeds, one with a tampered credential is refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tests/service/service_harness.h"

namespace quarn::test {
namespace {

using nlohmann::json;

// Binds a UDP socket to port 0 on loopback so the kernel picks a free port. It reads that port
// back with getsockname and closes the socket, leaving the number for turnserver.
std::uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t size = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// coturn on loopback for the length of a test.
class TurnServer {
 public:
  // Starts turnserver on loopback with shared-secret auth, so a credential it accepts must come
  // from the same secret the service holds.
  TurnServer(std::uint16_t port, const std::string& secret) {
    const std::vector<std::string> args = {"turnserver",
                                           "-n",
                                           "--listening-ip=127.0.0.1",
                                           "--relay-ip=127.0.0.1",
                                           "--listening-port=" + std::to_string(port),
                                           "--min-port=49152",
                                           "--max-port=65535",
                                           "--use-auth-secret",
                                           "--static-auth-secret=" + secret,
                                           "--realm=quarn.test",
                                           "--no-tls",
                                           "--no-dtls",
                                           "--no-cli",
                                           "--allow-loopback-peers",
                                           "--log-file=/dev/null"};
    pid_ = ::fork();
    // The child builds a null-terminated argv and execs turnserver from PATH. If exec returns, the
    // child exits with 127 instead of running the test.
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~TurnServer() {
    // Only a started child is signalled. waitpid reaps it, so the destructor returns once
    // turnserver has exited.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TurnServer(const TurnServer&) = delete;
  TurnServer& operator=(const TurnServer&) = delete;

 private:
  // Stays -1 if fork fails, which the destructor checks.
  pid_t pid_ = -1;
};

// One allocation with these credentials, relaying a message back to ourselves; true when it works.
bool allocates(std::uint16_t port, const std::string& username, const std::string& credential) {
  // Sends one message over one relay allocation. timeout caps a stuck run at 15 seconds, and any
  // nonzero exit, the timeout's included, counts as refusal.
  const std::string command = "timeout 15 turnutils_uclient -n 1 -m 1 -c -y -e 127.0.0.1 -p " +
                              std::to_string(port) + " -u '" + username + "' -w '" + credential +
                              "' 127.0.0.1 >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST(Turn, CredentialsFromTheServiceAllocateOnARealTurnServer) {
  // Fails, rather than skips, when either coturn tool is missing from PATH.
  if (std::system("command -v turnserver >/dev/null && command -v turnutils_uclient >/dev/null") != 0) {
    FAIL() << "coturn is not installed (scripts/setup installs it)";
  }
  // A fresh secret per run, so credentials from another run cannot match.
  const std::string secret = "shared-" + unique_handle("secret");
  const auto port = free_udp_port();
  TurnServer turn(port, secret);
  const std::string turn_url = "turn:127.0.0.1:" + std::to_string(port) + "?transport=udp";
  // The service and turnserver get the same secret. The STUN entry uses the same port, giving the
  // two iceServers expected below.
  ServiceProcess s({"--dev-login", "--turn", turn_url, "--turn-secret", secret, "--stun",
                    "stun:127.0.0.1:" + std::to_string(port)});
  const auto me = unique_handle("caller");
  const auto answer = json::parse(s.get("/api/call/ice-servers", s.sign_in(me)).body);
  ASSERT_EQ(answer["success"], true);
  EXPECT_EQ(answer["source"], "stun+turn");
  ASSERT_EQ(answer["iceServers"].size(), 2u);
  const auto& relay = answer["iceServers"][1];
  EXPECT_EQ(relay["urls"], json::array({turn_url}));
  const std::string username = relay["username"];
  const std::string credential = relay["credential"];
  // "<expiry>:<handle>", the expiry about an hour ahead.
  const auto colon = username.find(':');
  ASSERT_NE(colon, std::string::npos);
  EXPECT_EQ(username.substr(colon + 1), me);
  // Example: if now is T, an expiry of T+3550 passes (50 s off) and T+3800 fails (200 s off).
  const long expiry = std::stol(username.substr(0, colon));
  EXPECT_NEAR(static_cast<double>(expiry - std::time(nullptr)), 3600.0, 120.0);

  // The server may still be starting: the good allocation is tried until it works.
  EXPECT_TRUE(eventually([&] { return allocates(port, username, credential); }, std::chrono::seconds(30)));
  std::string tampered = credential;
  // Changes only the first character (A becomes B, anything else becomes A), so the tampered value
  // always differs.
  tampered[0] = tampered[0] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(allocates(port, username, tampered));
  // Pairs the valid credential with another handle and the same expiry. It must be refused, since
  // the credential was made for the whole username.
  EXPECT_FALSE(allocates(port, std::to_string(expiry) + ":someone-else", credential));
}

}  // namespace
}  // namespace quarn::test
