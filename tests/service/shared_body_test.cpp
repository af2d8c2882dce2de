// Large answers many readers share (the presence list and a change list, plain and gzip) are sent
// from sealed files: read over real sockets in one go and slowly through a small receive buffer,
// pipelined on one keep-alive connection, abandoned mid-body, and replaced by a newer version while a
// response still sends the old one. Every byte is compared with the ordinary path's answer.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>

#include "tests/service/gunzip.h"
#include "tests/service/suite.h"

namespace quarn::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Each with 12 KB no compressor shrinks: the plain lists (about 5 MB) are more than the kernel takes
// into a socket's buffers at once, so sending them waits for the reader.
constexpr int kUsers = 400;

// One keep-alive connection read by hand, `piece` bytes at a time.
class Client {
 public:
  explicit Client(std::uint16_t port, int receive_buffer = 0, std::size_t piece = 1 << 20)
      : fd_(connect_loopback(port, "", receive_buffer)), piece_(piece) {}
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(const std::string& bytes) { send_all(fd_, bytes); }

  // Reads until at least `size` bytes are buffered; false when the server closed or went quiet.
  bool fill(std::size_t size) {
    std::string chunk(piece_, '\0');
    while (buffer_.size() < size) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) != 1) return false;
      const auto n = ::recv(fd_, chunk.data(), chunk.size(), 0);
      if (n <= 0) return false;
      buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next answer; a HEAD's or a 304's has no body whatever its Content-Length says.
  std::optional<Reply> answer(bool bodiless = false) {
    Reply reply;
    std::size_t body_at;
    while ((body_at = parse_head(buffer_, reply.status, reply.headers)) == std::string::npos) {
      if (!fill(buffer_.size() + 1)) return std::nullopt;
    }
    const std::size_t length =
        bodiless || reply.status == 304 ? 0 : std::stoul(reply.header("content-length"));
    if (!fill(body_at + length)) return std::nullopt;
    reply.body = buffer_.substr(body_at, length);
    buffer_.erase(0, body_at + length);
    return reply;
  }

  // Leaves at once: with `reset`, the kernel sends RST instead of FIN.
  void leave(bool reset) {
    if (reset) {
      linger now{1, 0};
      setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    ::close(std::exchange(fd_, -1));
  }

  std::size_t buffered() const { return buffer_.size(); }

 private:
  int fd_;
  std::size_t piece_;
  std::string buffer_;
};

std::string get(const std::string& target, const std::string& token, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token + "\r\n" + extra +
         "\r\n";
}

// Bytes no compressor shrinks, so the gzip answers stay large too.
std::string noise(std::mt19937& random) {
  std::string text;
  for (int i = 0; i < 12'000; ++i) text += "0123456789abcdef"[random() % 16];
  return text;
}

class SharedBodies : public SharedServiceSuite {
 protected:
  static void SetUpTestSuite() {
    start({"--dev-login", "--rate-limit", "0", "--write-rate", "0", "--presence-every", "0",
           "--anonymous-per-address", "1000"});
    std::mt19937 random(7);
    for (int i = 0; i < kUsers; ++i) users_.push_back(user("bulk"));
    publish_all(random);
    reader_ = user("reader");
    before_ = J(s().get("/api/v2/presence", reader_.token).body)["version"];
    // Everyone again: what changed since `before_` is a list as large as the whole one.
    publish_all(random);
    ASSERT_TRUE(
        eventually([] { return J(s().get("/api/v2/presence", reader_.token).body)["version"] != before_; }));
  }

  static void publish_all(std::mt19937& random) {
    for (const auto& u : users_) {
      const json body = {{"workingOn", "bulk"}, {"clientMetadata", {{"noise", noise(random)}}}};
      ASSERT_EQ(s().post("/api/presence", body.dump(), u.token).status, 200);
    }
  }

  // The shared answers the reader can ask for: the full list and what changed since `before_`,
  // each plain and gzip-compressed.
  struct Read {
    std::string name, target, extra;
    bool gzip;
  };
  static std::vector<Read> reads() {
    const std::string since = "/api/v2/presence?since=" + before_;
    return {{"full list", "/api/v2/presence", "", false},
            {"full list gzip", "/api/v2/presence", "Accept-Encoding: gzip\r\n", true},
            {"change list", since, "", false},
            {"change list gzip", since, "Accept-Encoding: gzip\r\n", true}};
  }

  // Each read's answer now, read in one go; its body is checked against the ordinary path's below.
  static std::map<std::string, Reply> reference() {
    std::map<std::string, Reply> out;
    for (const auto& read : reads()) {
      Client quick(s().port());
      quick.send(get(read.target, reader_.token, read.extra));
      auto reply = quick.answer();
      EXPECT_TRUE(reply && reply->status == 200) << read.name;
      if (reply) out[read.name] = *reply;
    }
    return out;
  }

  // The sealed files the service holds: inode and size.
  static std::map<ino_t, off_t> open_files() {
    std::map<ino_t, off_t> files;
    const auto dir = "/proc/" + std::to_string(s().pid()) + "/fd";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const auto target = std::filesystem::read_symlink(entry.path(), ec);
      struct stat st {};
      if (!ec && target.string().find("memfd:") != std::string::npos &&
          ::stat(entry.path().c_str(), &st) == 0)
        files[st.st_ino] = st.st_size;
    }
    return files;
  }

  static inline std::vector<User> users_;
  static inline User reader_;
  static inline std::string before_;
};

TEST_F(SharedBodies, FileAnswersHoldTheOrdinaryPathsBytes) {
  const auto ref = reference();
  // gzip is the plain list compressed, and the plain list is what a reader involved in a block gets
  // built for itself (sent from memory): the same entries, under a version of its own.
  for (const auto& [plain, gzip] :
       {std::pair{"full list", "full list gzip"}, {"change list", "change list gzip"}}) {
    EXPECT_EQ(gunzip(ref.at(gzip).body), ref.at(plain).body) << gzip;
    EXPECT_GT(ref.at(gzip).body.size(), 64u * 1024) << gzip << ": too small to be sent from a file";
  }
  EXPECT_EQ(J(ref.at("change list").body)["full"], false);
  const User blocker = user("blocker"), hermit = user("hermit");
  ASSERT_EQ(s().post("/api/blocks", json{{"handle", hermit.handle}}.dump(), blocker.token).status, 200);
  auto own = J(s().get("/api/v2/presence", blocker.token).body);
  auto shared = J(ref.at("full list").body);
  ASSERT_TRUE(own.is_object() && shared.is_object());
  EXPECT_NE(own["version"], shared["version"]);
  own.erase("version");
  shared.erase("version");
  EXPECT_EQ(own, shared);
}

TEST_F(SharedBodies, EveryReaderGetsEveryByte) {
  const auto ref = reference();
  struct Reader {
    std::string name;
    int receive_buffer;
    std::size_t piece;
  };
  const std::vector<Reader> readers = {{"in one go", 0, 1 << 20},
                                       {"through a 4 KB window, 1000 bytes a read", 4096, 1000},
                                       {"through a 16 KB window, 100 bytes a read", 16384, 100}};
  for (const auto& reader : readers) {
    for (const auto& read : reads()) {
      Client client(s().port(), reader.receive_buffer, reader.piece);
      client.send(get(read.target, reader_.token, read.extra));
      const auto reply = client.answer();
      ASSERT_TRUE(reply) << reader.name << ", " << read.name;
      EXPECT_EQ(reply->status, 200) << reader.name << ", " << read.name;
      EXPECT_EQ(reply->header("content-encoding"), read.gzip ? "gzip" : "")
          << reader.name << ", " << read.name;
      EXPECT_EQ(reply->header("etag"), ref.at(read.name).header("etag")) << reader.name << ", " << read.name;
      EXPECT_TRUE(reply->body == ref.at(read.name).body) << reader.name << ", " << read.name;
    }
  }
}

TEST_F(SharedBodies, PipelinedRequestsOnOneConnectionAnswerInOrder) {
  const auto ref = reference();
  const std::string etag = ref.at("full list").header("etag");
  struct Step {
    std::string request;
    bool head;
    int status;
    std::string body;  // what must come back (empty: nothing)
  };
  const std::string since = "/api/v2/presence?since=" + before_;
  const std::string gzip = "Accept-Encoding: gzip\r\n";
  const std::vector<Step> steps = {
      {get("/api/v2/presence", reader_.token), false, 200, ref.at("full list").body},
      {get("/api/v2/presence", reader_.token, gzip + "If-None-Match: " + etag + "\r\n"), false, 304, ""},
      {get("/api/v2/presence", reader_.token, gzip), false, 200, ref.at("full list gzip").body},
      {"HEAD /api/v2/presence HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + reader_.token +
           "\r\n\r\n",
       true, 405, ""},
      {get(since, reader_.token, gzip), false, 200, ref.at("change list gzip").body},
      {get("/api/v2/presence", reader_.token, "If-None-Match: \"other\"\r\n"), false, 200,
       ref.at("full list").body},
      {get(since, reader_.token, "Connection: close\r\n"), false, 200, ref.at("change list").body},
  };
  Client client(s().port(), 8192, 4096);
  std::string all;
  for (const auto& step : steps) all += step.request;
  client.send(all);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto reply = client.answer(steps[i].head);
    ASSERT_TRUE(reply) << "step " << i;
    EXPECT_EQ(reply->status, steps[i].status) << "step " << i;
    EXPECT_TRUE(reply->body == steps[i].body) << "step " << i;
  }
  EXPECT_FALSE(client.fill(client.buffered() + 1)) << "nothing after the last answer, and then the close";
}

TEST_F(SharedBodies, AReaderLeavingMidBodyCostsNobodyElse) {
  const auto ref = reference();
  struct Leaving {
    std::string name;
    std::size_t read_first;  // bytes read before leaving
    bool reset;
  };
  const std::vector<Leaving> leavings = {{"closes before reading", 0, false},
                                         {"closes after 20 KB", 20'000, false},
                                         {"resets after 20 KB", 20'000, true},
                                         {"resets after the head", 1, true}};
  for (const auto& leaving : leavings) {
    {
      Client leaver(s().port(), 4096, 1000);
      leaver.send(get("/api/v2/presence", reader_.token));
      ASSERT_TRUE(leaver.fill(leaving.read_first)) << leaving.name;
      leaver.leave(leaving.reset);
    }
    const auto after = reference();
    EXPECT_TRUE(after.at("full list").body == ref.at("full list").body) << leaving.name;
  }
  EXPECT_EQ(::kill(s().pid(), 0), 0);
}

TEST_F(SharedBodies, AReplacedAnswerIsSentWholeAndItsFileClosedAfter) {
  const auto old = reference();
  const std::string old_etag = old.at("full list").header("etag");
  // The full list's file: the one of its size (every other list here is of another length).
  std::optional<ino_t> file;
  for (const auto& [inode, size] : open_files()) {
    if (static_cast<std::size_t>(size) == old.at("full list").body.size()) file = inode;
  }
  ASSERT_TRUE(file);
  Client slow(s().port(), 4096, 1000);
  slow.send(get("/api/v2/presence", reader_.token));
  ASSERT_TRUE(slow.fill(32 * 1024));
  // A newer list replaces the one being sent; the old one's file stays open while it is sent...
  const User late = user("late");
  ASSERT_EQ(s().post("/api/presence", json{{"workingOn", "newer"}}.dump(), late.token).status, 200);
  ASSERT_TRUE(eventually([&] { return reference().at("full list").header("etag") != old_etag; }));
  EXPECT_TRUE(open_files().contains(*file));
  const auto reply = slow.answer();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header("etag"), old_etag);
  EXPECT_TRUE(reply->body == old.at("full list").body);
  // ...and is closed once that is done and readers have moved on to the newer version.
  EXPECT_TRUE(eventually([&] {
    reference();
    return !open_files().contains(*file);
  }));
}

}  // namespace
}  // namespace quarn::test
