#include "service/src/http/server.h"

#include <algorithm>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "service/src/auth/identity.h"
#include "service/src/bus/events.h"
#include "service/src/http/responses.h"

namespace quarn {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr std::size_t kMaxPendingStreamBytes = 1 << 20;
constexpr std::size_t kRecentIds = 32;

struct Shared;

// One event stream after its headers: writes queued events and heartbeats until the client leaves.
class Stream : public std::enable_shared_from_this<Stream> {
 public:
  Stream(tcp::socket socket, Shared& shared, StreamGrant grant)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        shared_(shared),
        grant_(std::move(grant)) {}
  void start(const std::string& headers);
  void close();
  asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  void on_event(EventRow e);
  void replay(std::int64_t after);
  void enqueue(std::string text);
  void flush();
  void heartbeat();
  void watch_for_close();
  bool seen(std::int64_t id) const;

  tcp::socket socket_;
  asio::steady_timer timer_;
  Shared& shared_;
  StreamGrant grant_;
  std::vector<Subscription> channels_;
  Subscription resync_;
  std::deque<std::int64_t> recent_;  // ids written lately, to drop duplicates from replays
  std::vector<EventRow> held_;       // live events that arrive while a replay runs
  bool replaying_ = false;
  bool replay_again_ = false;  // a catch-up was asked for while one ran
  std::int64_t baseline_ = 0;
  std::string pending_, writing_;
  bool closed_ = false;
  bool finishing_ = false;  // the final event is queued: close once it is written
  char probe_ = 0;
};

struct Shared {
  const Config& config;
  Api& api;
  asio::thread_pool workers;
  std::atomic<int> in_flight{0};
  std::atomic<bool> stopping{false};
  std::mutex streams_mutex;
  std::set<std::shared_ptr<Stream>> streams;  // kept alive until closed
  // Each owner's open streams, oldest first, for the per-owner cap.
  std::map<std::string, std::deque<std::weak_ptr<Stream>>> by_owner;

  Shared(const Config& c, Api& a) : config(c), api(a), workers(static_cast<std::size_t>(c.workers)) {}

  std::mutex anonymous_mutex;
  std::unordered_map<std::string, int> anonymous;  // connections without an accepted token, by address

  bool count_anonymous(const std::string& address) {
    std::lock_guard lock(anonymous_mutex);
    int& n = anonymous[address];
    if (n >= config.anonymous_per_address) {
      if (n == 0) anonymous.erase(address);
      return false;
    }
    ++n;
    return true;
  }
  void uncount_anonymous(const std::string& address) {
    std::lock_guard lock(anonymous_mutex);
    auto it = anonymous.find(address);
    if (it != anonymous.end() && --it->second <= 0) anonymous.erase(it);
  }

  void log(const HttpRequest& r, const std::string& route, int status, Clock::time_point started) {
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    api.metrics().count_request(route, status, seconds);
    if (!config.quiet) {
      std::fprintf(stderr, "[http] %s %s %d %.1fms\n", r.method.c_str(), route.c_str(), status,
                   seconds * 1000);
    }
  }
};

void Stream::start(const std::string& headers) {
  baseline_ = grant_.baseline;
  auto self = shared_from_this();
  auto deliver = [weak = std::weak_ptr<Stream>(self)](const std::string& payload) {
    auto stream = weak.lock();
    if (!stream) return;
    EventRow e;
    if (!decode_event(payload, e)) return;
    asio::post(stream->socket_.get_executor(),
               [stream, e = std::move(e)]() mutable { stream->on_event(std::move(e)); });
  };
  auto& bus = shared_.api.events().bus();
  for (const auto& channel : grant_.channels) channels_.push_back(bus.subscribe(channel, deliver));
  if (!grant_.revoked_by.empty()) {
    channels_.push_back(
        bus.subscribe(kRevocationsChannel, [weak = std::weak_ptr<Stream>(self)](const std::string& what) {
          auto stream = weak.lock();
          if (!stream) return;
          const auto& ends = stream->grant_.revoked_by;
          if (std::find(ends.begin(), ends.end(), what) == ends.end()) return;
          asio::post(stream->socket_.get_executor(), [stream] { stream->close(); });
        }));
  }
  resync_ = bus.on_resync([weak = std::weak_ptr<Stream>(self)] {
    auto stream = weak.lock();
    if (!stream) return;
    asio::post(stream->socket_.get_executor(), [stream] {
      stream->replay(stream->recent_.empty() ? stream->baseline_ : stream->recent_.front() - 1);
    });
  });
  shared_.api.metrics().stream_opened();
  enqueue(headers + ": connected\n\nretry: 1000\n\n");
  if (grant_.last_event_id >= 0) replay(grant_.last_event_id);
  heartbeat();
  watch_for_close();
}

bool Stream::seen(std::int64_t id) const {
  for (auto r : recent_) {
    if (r == id) return true;
  }
  return false;
}

void Stream::on_event(EventRow e) {
  if (closed_) return;
  if (replaying_) {
    held_.push_back(std::move(e));
    return;
  }
  if (e.id > 0) {
    if (seen(e.id)) return;
    recent_.push_back(e.id);
    if (recent_.size() > kRecentIds) recent_.pop_front();
  }
  shared_.api.metrics().event_delivered();
  // Notices that are not stored carry no id, so a reconnecting reader's Last-Event-ID stays meaningful.
  enqueue((e.id > 0 ? "id: " + std::to_string(e.id) + "\n" : std::string()) + "event: " + e.kind +
          "\ndata: " + e.data + "\n\n");
  if (!grant_.final_kind.empty() && e.kind == grant_.final_kind) finishing_ = true;
}

void Stream::replay(std::int64_t after) {
  if (closed_) return;
  if (!grant_.missed) return;
  if (replaying_) {
    replay_again_ = true;
    return;
  }
  replaying_ = true;
  auto self = shared_from_this();
  asio::post(shared_.workers, [self, after] {
    auto missed = self->grant_.missed(after);
    asio::post(self->socket_.get_executor(), [self, missed = std::move(missed)]() mutable {
      self->replaying_ = false;
      if (!missed) {
        std::fprintf(stderr, "[stream] replay failed: %s\n", missed.error().c_str());
      } else {
        for (auto& e : *missed) self->on_event(std::move(e));
      }
      auto held = std::move(self->held_);
      self->held_.clear();
      for (auto& e : held) self->on_event(std::move(e));
      if (std::exchange(self->replay_again_, false)) {
        self->replay(self->recent_.empty() ? self->baseline_ : self->recent_.front() - 1);
      }
    });
  });
}

void Stream::enqueue(std::string text) {
  if (closed_) return;
  pending_ += text;
  if (pending_.size() > kMaxPendingStreamBytes) {
    close();  // a reader this slow reconnects and replays instead
    return;
  }
  flush();
}

void Stream::flush() {
  if (!writing_.empty() || pending_.empty() || closed_) return;
  writing_.swap(pending_);
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(writing_), [self](beast::error_code ec, std::size_t) {
    self->writing_.clear();
    self->writing_.shrink_to_fit();
    if (ec) return self->close();
    if (self->finishing_ && self->pending_.empty()) return self->close();
    self->flush();
  });
}

void Stream::heartbeat() {
  timer_.expires_after(std::chrono::seconds(shared_.config.heartbeat_seconds));
  timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->closed_) return;
    self->enqueue(": heartbeat\n\n");
    self->heartbeat();
  });
}

void Stream::watch_for_close() {
  socket_.async_read_some(asio::buffer(&probe_, 1),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->close();
                            self->watch_for_close();
                          });
}

void Stream::close() {
  if (closed_) return;
  closed_ = true;
  channels_.clear();
  resync_.reset();
  timer_.cancel();
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  shared_.api.metrics().stream_closed();
  auto self = shared_from_this();
  std::lock_guard lock(shared_.streams_mutex);
  shared_.streams.erase(self);
  auto owned = shared_.by_owner.find(grant_.owner);
  if (owned != shared_.by_owner.end()) {
    auto& list = owned->second;
    std::erase_if(list, [&](const std::weak_ptr<Stream>& w) {
      auto s = w.lock();
      return !s || s == self;
    });
    if (list.empty()) shared_.by_owner.erase(owned);
  }
}

HttpRequest to_request(const http::request<http::string_body>& req, const tcp::socket& socket,
                       bool behind_proxy) {
  HttpRequest r;
  r.method = std::string(req.method_string());
  const std::string target(req.target());
  const auto question = target.find('?');
  r.path = percent_decode(target.substr(0, question), false);
  if (question != std::string::npos) r.query = parse_query(target.substr(question + 1), true);
  r.body = req.body();
  r.authorization = std::string(req[http::field::authorization]);
  r.content_type = std::string(req[http::field::content_type]);
  r.origin = std::string(req[http::field::origin]);
  r.last_event_id = std::string(req["Last-Event-ID"]);
  r.accept_encoding = std::string(req[http::field::accept_encoding]);
  r.if_none_match = std::string(req[http::field::if_none_match]);
  beast::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (!ec) r.remote_address = remote.address().to_string();
  if (behind_proxy) {
    // The balancer appends the address it saw: the last entry is the one it vouches for.
    const std::string forwarded(req["X-Forwarded-For"]);
    if (!forwarded.empty()) {
      std::string last =
          forwarded.substr(forwarded.rfind(',') == std::string::npos ? 0 : forwarded.rfind(',') + 1);
      last.erase(0, last.find_first_not_of(' '));
      if (!last.empty()) r.remote_address = last;
    }
  }
  return r;
}

// One keep-alive connection: reads requests, answers them, or turns into a Stream.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Shared& shared, bool metrics_only = false)
      : stream_(std::move(socket)), shared_(shared), metrics_only_(metrics_only) {}
  ~Connection() { vouched(); }
  void start() {
    // Until it shows a token the service accepts, a connection counts against its address, so idle
    // or anonymous sockets from one address cannot take every descriptor.
    beast::error_code ec;
    const auto remote = stream_.socket().remote_endpoint(ec);
    if (!ec && !shared_.config.behind_proxy) {
      address_ = remote.address().to_string();
      if (!shared_.count_anonymous(address_)) {
        address_.clear();
        return close();
      }
    }
    read();
  }

 private:
  void read() {
    if (shared_.stopping) return close();
    parser_.emplace();
    parser_->body_limit(shared_.config.max_body);
    parser_->header_limit(16 * 1024);
    stream_.expires_after(kReadTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      // Refused with a status line, then closed: the rest of the request is not read.
      HttpRequest r;
      const bool body = ec == http::error::body_limit;
      if (body) {
        r.method = std::string(parser_->get().method_string());
        r.path = std::string(parser_->get().target().substr(0, parser_->get().target().find('?')));
      }
      keep_alive_ = false;
      HttpResponse refusal;
      refusal.status = body ? 413 : 431;
      refusal.body =
          body ? "{\"error\":\"request body too large\"}" : "{\"error\":\"request headers too large\"}";
      return send(r, shared_.api.router().match(r).name(), std::move(refusal), Clock::now());
    }
    if (ec) return close();
    started_ = Clock::now();
    request_ = to_request(parser_->get(), stream_.socket(), shared_.config.behind_proxy);
    request_.on_metrics_address = metrics_only_;
    keep_alive_ = parser_->get().keep_alive();
    ++shared_.in_flight;
    route_ = router().match(request_);
    if (auto fast = router().answer_fast(route_, request_)) return respond(std::move(*fast));
    if (route_.opens_stream()) return open_stream();
    asio::post(shared_.workers, [self = shared_from_this()] {
      auto answer = self->router().answer(self->route_, self->request_);
      asio::post(self->stream_.get_executor(),
                 [self, answer = std::move(answer)]() mutable { self->respond(std::move(answer)); });
    });
  }

  // The connection has shown an accepted token (or became a stream, which has its own cap).
  void vouched() {
    if (address_.empty()) return;
    shared_.uncount_anonymous(address_);
    address_.clear();
  }

  void respond(HttpResponse answer) {
    if (!request_.authorization.empty() && answer.status != 401) vouched();
    --shared_.in_flight;
    send(request_, route_.name(), std::move(answer), started_);
  }

  void send(const HttpRequest& r, const std::string& route, HttpResponse answer, Clock::time_point started) {
    router().decorate(r, answer);
    shared_.log(r, route, answer.status, started);
    if (answer.shared_body) {
      // A cached answer shared by many requests: sent from the shared bytes, not copied.
      auto res = std::make_shared<http::response<http::span_body<const char>>>(
          static_cast<http::status>(answer.status), 11);
      res->body() =
          http::span_body<const char>::value_type(answer.shared_body->data(), answer.shared_body->size());
      return write(std::move(res), answer, std::move(answer.shared_body));
    }
    auto res =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(answer.status), 11);
    res->body() = std::move(answer.body);
    write(std::move(res), answer, nullptr);
  }

  template <typename Response>
  void write(std::shared_ptr<Response> res, const HttpResponse& answer,
             std::shared_ptr<const std::string> keep) {
    res->set(http::field::server, "quarn-service");
    if (!answer.content_type.empty()) res->set(http::field::content_type, answer.content_type);
    for (const auto& [name, value] : answer.headers) res->insert(name, value);
    res->keep_alive(keep_alive_ && !shared_.stopping);
    res->prepare_payload();
    stream_.expires_after(kWriteTimeout);
    http::async_write(
        stream_, *res,
        [self = shared_from_this(), res, keep = std::move(keep)](beast::error_code ec, std::size_t) {
          if (ec || !res->keep_alive()) return self->close();
          self->read();
        });
  }

  void open_stream() {
    asio::post(shared_.workers, [self = shared_from_this()] {
      auto decision = self->router().open_stream(self->route_, self->request_);
      asio::post(self->stream_.get_executor(), [self, decision = std::move(decision)]() mutable {
        if (auto* refusal = std::get_if<HttpResponse>(&decision)) return self->respond(std::move(*refusal));
        self->become_stream(std::get<StreamGrant>(std::move(decision)));
      });
    });
  }

  void become_stream(StreamGrant grant) {
    vouched();
    --shared_.in_flight;
    if (shared_.api.metrics().open_streams() >= shared_.config.max_streams || shared_.stopping) {
      ++shared_.in_flight;
      HttpResponse busy;
      busy.status = 503;
      busy.body = "{\"error\":\"too many streams\"}";
      busy.headers.emplace_back("Retry-After", "5");
      keep_alive_ = false;
      return respond(std::move(busy));
    }
    HttpResponse head;
    router().decorate(request_, head);
    shared_.log(request_, route_.name(), 200, started_);
    std::string headers =
        "HTTP/1.1 200 OK\r\nServer: quarn-service\r\nContent-Type: text/event-stream\r\nCache-Control: "
        "no-cache\r\n"
        "Connection: keep-alive\r\nX-Accel-Buffering: no\r\n";
    for (const auto& [name, value] : head.headers) headers += name + ": " + value + "\r\n";
    headers += "\r\n";
    stream_.expires_never();
    const std::string owner = grant.owner;
    const auto cap = static_cast<std::size_t>(std::max(1, grant.owner_cap));
    auto stream = std::make_shared<Stream>(stream_.release_socket(), shared_, std::move(grant));
    std::shared_ptr<Stream> evicted;
    {
      std::lock_guard lock(shared_.streams_mutex);
      shared_.streams.insert(stream);
      // One owner cannot hold the whole instance: beyond the cap their oldest stream gives way.
      auto& list = shared_.by_owner[owner];
      list.push_back(stream);
      while (list.size() > cap) {
        evicted = list.front().lock();
        list.pop_front();
        if (evicted) break;
      }
    }
    if (evicted) asio::post(evicted->executor(), [evicted] { evicted->close(); });
    stream->start(headers);
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  Router& router() { return shared_.api.router(); }

  beast::tcp_stream stream_;
  Shared& shared_;
  std::string address_;  // counted as anonymous under this address until vouched for
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;
  RouteMatch route_;  // the request's place in the route table, matched once
  bool keep_alive_ = true;
  bool metrics_only_ = false;
  Clock::time_point started_;
};

}  // namespace

struct Server::Impl {
  Impl(const Config& c, Api& a) : config(c), shared(c, a) {
    const int threads = c.threads > 0 ? c.threads : std::max(1u, std::thread::hardware_concurrency());
    for (int i = 0; i < threads; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
  }

  void accept() {
    auto& next = *contexts[next_context++ % contexts.size()];
    acceptor->async_accept(next, [this](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
          // Out of descriptors: retrying at once would spin a core. Open connections keep being
          // served; new ones wait in the backlog until some close.
          if (!out_of_descriptors_logged) {
            std::fprintf(stderr, "[service] out of file descriptors; accepting again as they free up\n");
            out_of_descriptors_logged = true;
          }
          accept_pause->expires_after(std::chrono::milliseconds(100));
          accept_pause->async_wait([this](beast::error_code wait) {
            if (!wait) accept();
          });
          return;
        }
      } else {
        out_of_descriptors_logged = false;
        socket.set_option(tcp::no_delay(true));
        std::make_shared<Connection>(std::move(socket), shared)->start();
      }
      accept();
    });
  }

  // The operators' listener: few connections, so no descriptor back-off of its own.
  void accept_metrics() {
    metrics_acceptor->async_accept(*contexts[0], [this](beast::error_code ec, tcp::socket socket) {
      if (!metrics_acceptor->is_open() || ec == asio::error::operation_aborted) return;
      if (!ec) std::make_shared<Connection>(std::move(socket), shared, true)->start();
      accept_metrics();
    });
  }

  void maintain() {
    maintenance->expires_after(std::chrono::minutes(10));
    maintenance->async_wait([this](beast::error_code ec) {
      if (ec) return;
      asio::post(shared.workers, [this] { shared.api.maintain(); });
      maintain();
    });
  }

  void shut_down() {
    shared.stopping = true;
    beast::error_code ignored;
    acceptor->close(ignored);
    if (metrics_acceptor) metrics_acceptor->close(ignored);
    maintenance->cancel();
    accept_pause->cancel();
    std::vector<std::shared_ptr<Stream>> open;
    {
      std::lock_guard lock(shared.streams_mutex);
      open.assign(shared.streams.begin(), shared.streams.end());
    }
    for (auto& s : open) asio::post(s->executor(), [s] { s->close(); });
    drain_deadline = Clock::now() + std::chrono::seconds(10);
    drain();
  }

  void drain() {
    drain_timer->expires_after(std::chrono::milliseconds(20));
    drain_timer->async_wait([this](beast::error_code) {
      if (shared.in_flight > 0 && Clock::now() < drain_deadline) return drain();
      for (auto& c : contexts) c->stop();
    });
  }

  const Config& config;
  Shared shared;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<tcp::acceptor> metrics_acceptor;  // only with a separate metrics address
  std::unique_ptr<asio::steady_timer> maintenance, drain_timer, accept_pause;
  bool out_of_descriptors_logged = false;
  std::unique_ptr<asio::signal_set> signals;
  std::size_t next_context = 0;
  Clock::time_point drain_deadline;
};

Server::Server(const Config& config, Api& api) : impl_(std::make_unique<Impl>(config, api)) {}

Server::~Server() {
  impl_->shared.workers.join();
}

namespace {

kinlet::Status listen_on(tcp::acceptor& acceptor, const std::string& listen_host, std::uint16_t port) {
  beast::error_code ec;
  const std::string host = listen_host == "localhost" ? "127.0.0.1" : listen_host;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return kinlet::error("bad listen address " + host + ": " + ec.message());
  const tcp::endpoint endpoint(address, port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return kinlet::error("cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
  return {};
}

}  // namespace

kinlet::Status probe_listen_address(const std::string& host, std::uint16_t port) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  return listen_on(acceptor, host, port);
}

kinlet::Result<std::uint16_t> Server::bind() {
  impl_->acceptor = std::make_unique<tcp::acceptor>(*impl_->contexts[0]);
  if (auto s = listen_on(*impl_->acceptor, impl_->config.listen_host, impl_->config.listen_port); !s) {
    return kinlet::error(s.error());
  }
  if (impl_->config.metrics_separate()) {
    impl_->metrics_acceptor = std::make_unique<tcp::acceptor>(*impl_->contexts[0]);
    if (auto s = listen_on(*impl_->metrics_acceptor, impl_->config.metrics_host, impl_->config.metrics_port);
        !s) {
      return kinlet::error(s.error());
    }
  }
  return impl_->acceptor->local_endpoint().port();
}

std::uint16_t Server::metrics_port() const {
  return impl_->metrics_acceptor ? impl_->metrics_acceptor->local_endpoint().port() : 0;
}

void Server::run() {
  auto& io = *impl_->contexts[0];
  impl_->maintenance = std::make_unique<asio::steady_timer>(io);
  impl_->drain_timer = std::make_unique<asio::steady_timer>(io);
  impl_->accept_pause = std::make_unique<asio::steady_timer>(io);
  impl_->signals = std::make_unique<asio::signal_set>(io, SIGTERM, SIGINT);
  impl_->signals->async_wait([this](beast::error_code ec, int) {
    if (!ec) impl_->shut_down();
  });
  impl_->accept();
  if (impl_->metrics_acceptor) impl_->accept_metrics();
  impl_->maintain();
  std::vector<std::thread> threads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& c : impl_->contexts) guards.emplace_back(c->get_executor());
  for (std::size_t i = 1; i < impl_->contexts.size(); ++i) {
    threads.emplace_back([ctx = impl_->contexts[i].get()] { ctx->run(); });
  }
  io.run();
  for (auto& t : threads) t.join();
  guards.clear();
  impl_->shared.workers.join();
}

}  // namespace quarn
