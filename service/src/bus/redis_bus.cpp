// Redis pub/sub engine: every instance publishes to Redis and receives everything through one
// pattern subscription, so a stream held by any instance sees events posted to any other. While
// Redis is away, events still reach this instance's own streams, and once the subscription is back
// every stream catches up from storage.
#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "service/src/bus/event_bus.h"

namespace quarn {
namespace {

// Every channel on Redis carries this prefix; the subscription pattern matches it and read_loop
// strips it off again.
constexpr const char* kPrefix = "quarn:";

struct RedisAddress {
  std::string host = "127.0.0.1";
  int port = 6379;
  std::string password;
  int db = 0;
};

kinlet::Result<RedisAddress> parse_redis_url(const std::string& url) {
  const std::string scheme = "redis://";
  if (url.rfind(scheme, 0) != 0) return kinlet::error("redis address must start with redis://");
  RedisAddress a;
  std::string rest = url.substr(scheme.size());
  // The last '@' separates credentials from the host, so a password containing '@' stays whole;
  // anything before a ':' in the credentials is dropped, and without a colon the whole part is the
  // password.
  if (auto at = rest.rfind('@'); at != std::string::npos) {
    std::string auth = rest.substr(0, at);
    rest = rest.substr(at + 1);
    auto colon = auth.find(':');
    a.password = colon == std::string::npos ? auth : auth.substr(colon + 1);
  }
  // The database number follows the first slash; atoi reads text that is not a number as 0, the
  // default database.
  if (auto slash = rest.find('/'); slash != std::string::npos) {
    const std::string db = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
    if (!db.empty()) a.db = std::atoi(db.c_str());
  }
  if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    a.port = std::atoi(rest.substr(colon + 1).c_str());
    rest = rest.substr(0, colon);
  }
  if (!rest.empty()) a.host = rest;
  // A port that is not a number becomes 0 through atoi and is refused here.
  if (a.port <= 0 || a.port > 65535) return kinlet::error("bad redis port in " + url);
  return a;
}

using ContextPtr = std::unique_ptr<redisContext, decltype(&redisFree)>;
using ReplyPtr = std::unique_ptr<redisReply, decltype(&freeReplyObject)>;

ContextPtr connect(const RedisAddress& a) {
  timeval timeout{2, 0};
  // The connect waits at most two seconds; `ctx` still frees a context that was created but
  // reports an error.
  ContextPtr ctx(redisConnectWithTimeout(a.host.c_str(), a.port, timeout), &redisFree);
  // A null context stands for unreachable, or refused by AUTH or SELECT, to every caller.
  if (!ctx || ctx->err) return ContextPtr(nullptr, &redisFree);
  auto command = [&](const char* fmt, auto... args) {
    return ReplyPtr(static_cast<redisReply*>(redisCommand(ctx.get(), fmt, args...)), &freeReplyObject);
  };
  if (!a.password.empty()) {
    auto r = command("AUTH %s", a.password.c_str());
    if (!r || r->type == REDIS_REPLY_ERROR) return ContextPtr(nullptr, &redisFree);
  }
  if (a.db != 0) {
    auto r = command("SELECT %d", a.db);
    if (!r || r->type == REDIS_REPLY_ERROR) return ContextPtr(nullptr, &redisFree);
  }
  return ctx;
}

class RedisBus final : public EventBus {
 public:
  explicit RedisBus(RedisAddress address)
      : address_(std::move(address)), publisher_(nullptr, &redisFree), subscriber_(nullptr, &redisFree) {
    listener_ = std::thread([this] { listen(); });
  }

  // Shutting the socket down makes a blocked redisGetReply return, so read_loop ends and listen
  // finds stopping_ set.
  ~RedisBus() override {
    {
      std::lock_guard lock(sub_mutex_);
      stopping_ = true;
      if (subscriber_) ::shutdown(subscriber_->fd, SHUT_RDWR);
    }
    wake_.notify_all();
    listener_.join();
  }

  void publish(const std::string& channel, const std::string& payload) override {
    ++published_;
    const std::string full = kPrefix + channel;
    {
      std::lock_guard lock(pub_mutex_);
      // Two attempts: a kept connection that has gone stale fails the first one, is dropped, and a
      // fresh connection is tried once.
      for (int attempt = 0; attempt < 2; ++attempt) {
        if (!publisher_) publisher_ = connect(address_);
        if (!publisher_) break;
        ReplyPtr reply(static_cast<redisReply*>(redisCommand(publisher_.get(), "PUBLISH %b %b", full.data(),
                                                             full.size(), payload.data(), payload.size())),
                       &freeReplyObject);
        // Any reply that is not an error counts as published, however many subscribers received
        // it.
        if (reply && reply->type != REDIS_REPLY_ERROR) return;
        publisher_.reset();
      }
    }
    // Redis is away: at least this instance's own listeners get the event now; the others catch
    // up from storage when their subscription returns.
    deliver_locally(channel, payload);
  }

 private:
  // The listener thread: connect, subscribe, read until the connection fails, then wait and retry,
  // with a backoff that returns to 100 ms after each successful subscription.
  void listen() {
    auto backoff = std::chrono::milliseconds(100);
    bool first = true;
    for (;;) {
      ContextPtr ctx = connect(address_);
      if (ctx) {
        ReplyPtr r(static_cast<redisReply*>(redisCommand(ctx.get(), "PSUBSCRIBE %s*", kPrefix)),
                   &freeReplyObject);
        // Without a reply to PSUBSCRIBE the connection is dropped and the attempt counts as
        // failed.
        if (!r) ctx.reset();
      }
      if (ctx) {
        {
          std::lock_guard lock(sub_mutex_);
          // stopping_ is checked under the same lock that the destructor uses for its shutdown, so
          // either the destructor sees this subscriber and shuts it, or this thread stops here.
          if (stopping_) return;
          subscriber_ = std::move(ctx);
        }
        backoff = std::chrono::milliseconds(100);
        // The first subscription resyncs nothing; each later one tells listeners to catch up from
        // storage on what was published while it was down.
        if (!first) {
          std::fprintf(stderr, "[bus] redis subscription restored\n");
          resync_all();
        }
        first = false;
        // Blocks until the connection fails or the destructor shuts its socket down.
        read_loop();
        {
          std::lock_guard lock(sub_mutex_);
          subscriber_.reset();
        }
      }
      std::unique_lock lock(sub_mutex_);
      // Waits out the backoff or returns early once stopping_ is set, which ends the thread.
      if (wake_.wait_for(lock, backoff, [this] { return stopping_; })) return;
      // Successive waits are 100, 200, 400, 800, 1600, then 2000 ms.
      backoff = std::min(backoff * 2, std::chrono::milliseconds(2000));
    }
  }

  void read_loop() {
    const std::size_t prefix_len = std::char_traits<char>::length(kPrefix);
    for (;;) {
      void* raw = nullptr;
      // A read error, or a closed socket, ends the loop, and listen reconnects.
      if (redisGetReply(subscriber_.get(), &raw) != REDIS_OK || !raw) return;
      ReplyPtr reply(static_cast<redisReply*>(raw), &freeReplyObject);
      // pmessage <pattern> <channel> <payload>
      if (reply->type != REDIS_REPLY_ARRAY || reply->elements != 4) continue;
      // In a pattern message the third element is the channel and the fourth the payload.
      const std::string channel(reply->element[2]->str, reply->element[2]->len);
      // Only prefixed channels match the pattern, so the first prefix_len characters are the
      // prefix and are cut off before delivery.
      if (channel.size() < prefix_len) continue;
      deliver_locally(channel.substr(prefix_len),
                      std::string(reply->element[3]->str, reply->element[3]->len));
    }
  }

  RedisAddress address_;
  std::mutex pub_mutex_;
  ContextPtr publisher_;
  std::mutex sub_mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  ContextPtr subscriber_;
  std::thread listener_;
};

}  // namespace

// The url must parse and Redis must be reachable now; the test connection is freed at once, and
// the bus then opens its own, the publisher on its first publish.
kinlet::Result<std::unique_ptr<EventBus>> make_redis_bus(const std::string& url) {
  auto address = parse_redis_url(url);
  if (!address) return kinlet::error(address.error());
  if (!connect(*address)) return kinlet::error("cannot reach redis at " + url);
  return std::unique_ptr<EventBus>(std::make_unique<RedisBus>(std::move(*address)));
}

}  // namespace quarn
