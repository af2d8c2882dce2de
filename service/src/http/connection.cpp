#include "service/src/http/connection.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>

#include "service/src/http/event_stream.h"
#include "service/src/http/file_send.h"
#include "service/src/http/responses.h"
#include "service/src/http/sealed_bodies.h"

namespace quarn {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// Shared answers from this size on are sent from sealed files (see SealedBodies).
constexpr std::size_t kSmallestSealedBody = 16 * 1024;

SealedBodies& sealed_bodies() {
  static SealedBodies bodies(kSmallestSealedBody);
  return bodies;
}

// `peer`: the connection's remote address, asked of the socket once per connection. The body is
// moved out of `req`.
HttpRequest to_request(http::request<http::string_body>& req, const std::string& peer, bool behind_proxy) {
  HttpRequest r;
  r.method = std::string(req.method_string());
  const std::string_view target(req.target().data(), req.target().size());
  const auto question = target.find('?');
  const auto path = target.substr(0, question);
  // Most paths hold no escapes: taken as they are rather than decoded character by character.
  r.path =
      path.find('%') == std::string_view::npos ? std::string(path) : percent_decode(std::string(path), false);
  if (question != std::string_view::npos)
    r.query = parse_query(std::string(target.substr(question + 1)), true);
  r.body = std::move(req.body());
  r.authorization = std::string(req[http::field::authorization]);
  r.content_type = std::string(req[http::field::content_type]);
  r.origin = std::string(req[http::field::origin]);
  r.last_event_id = std::string(req["Last-Event-ID"]);
  r.accept_encoding = std::string(req[http::field::accept_encoding]);
  r.if_none_match = std::string(req[http::field::if_none_match]);
  r.remote_address = peer;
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

// The head set_fields makes, for a body of `length` bytes sent apart from it (from a file, or none
// for HEAD), written straight into one string: the shared answers sent from files are the busiest,
// and Beast's field list costs several allocations per head.
std::string head_text(const HttpResponse& answer, bool keep_alive, std::uint64_t length) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(answer.status));
  std::string head;
  head.reserve(160 + answer.content_type.size() + answer.headers.size() * 64);
  head.append("HTTP/1.1 ").append(std::to_string(answer.status)).append(" ");
  head.append(reason.data(), reason.size()).append("\r\nServer: quarn-service\r\n");
  if (!answer.content_type.empty()) head.append("Content-Type: ").append(answer.content_type).append("\r\n");
  for (const auto& [name, value] : answer.headers)
    head.append(name).append(": ").append(value).append("\r\n");
  if (!keep_alive) head.append("Connection: close\r\n");
  const bool bodiless = answer.status < 200 || answer.status == 204 || answer.status == 304;
  if (!bodiless) head.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
  return head.append("\r\n");
}

// One keep-alive connection: reads requests, answers them, or hands its socket to an event stream.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, ServerState& state, bool operators_listener)
      : stream_(std::move(socket)), state_(state), operators_listener_(operators_listener) {}
  ~Connection() { vouched(); }
  void start() {
    // Until it shows a token the service accepts, a connection counts against its address, so idle
    // or anonymous sockets from one address cannot take every descriptor.
    beast::error_code ec;
    const auto remote = stream_.socket().remote_endpoint(ec);
    if (!ec) peer_ = remote.address().to_string();
    if (!ec && !state_.config.behind_proxy) {
      address_ = peer_;
      if (!state_.count_anonymous(address_)) {
        address_.clear();
        return close();
      }
    }
    read();
  }

 private:
  void read() {
    if (state_.stopping) return close();
    parser_.emplace();
    parser_->body_limit(state_.config.max_body);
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
      return send(r, router().match(r).name(), std::move(refusal), Clock::now());
    }
    if (ec) return close();
    started_ = Clock::now();
    request_ = to_request(parser_->get(), peer_, state_.config.behind_proxy);
    request_.on_metrics_address = operators_listener_;
    keep_alive_ = parser_->get().keep_alive();
    ++state_.in_flight;
    route_ = router().match(request_);
    if (auto fast = router().answer_fast(route_, request_)) return respond(std::move(*fast));
    if (route_.opens_stream()) return open_stream();
    asio::post(state_.workers, [self = shared_from_this()] {
      auto answer = self->router().answer(self->route_, self->request_);
      asio::post(self->stream_.get_executor(),
                 [self, answer = std::move(answer)]() mutable { self->respond(std::move(answer)); });
    });
  }

  // The connection has shown an accepted token (or became a stream, which has its own cap).
  void vouched() {
    if (address_.empty()) return;
    state_.uncount_anonymous(address_);
    address_.clear();
  }

  void respond(HttpResponse answer) {
    // Only a token the router checked and accepted vouches: any Authorization header sent to a route
    // that never reads it would otherwise lift the address's cap.
    if (answer.caller_accepted) vouched();
    --state_.in_flight;
    send(request_, route_.name(), std::move(answer), started_);
  }

  void send(const HttpRequest& r, const std::string& route, HttpResponse answer, Clock::time_point started) {
    router().decorate(r, answer);
    state_.log(r, route, answer.status, started);
    const bool head_only = r.method == "HEAD";
    if (answer.shared_body) {
      // A cached answer shared by many requests: a large one from its sealed file, a small one from
      // the shared bytes; copied into no response either way.
      if (auto file = answer.shared_by_many ? sealed_bodies().file_for(answer.shared_body) : nullptr) {
        const auto length = file->size();
        return send_file(answer, length, head_only ? nullptr : std::move(file));
      }
      if (head_only) return send_head(answer, answer.shared_body->size());
      auto res = std::make_shared<http::response<http::span_body<const char>>>(
          static_cast<http::status>(answer.status), 11);
      res->body() =
          http::span_body<const char>::value_type(answer.shared_body->data(), answer.shared_body->size());
      set_fields(*res, answer);
      return write(std::move(res), std::move(answer.shared_body));
    }
    if (head_only) return send_head(answer, answer.body.size());
    auto res =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(answer.status), 11);
    res->body() = std::move(answer.body);
    set_fields(*res, answer);
    write(std::move(res), nullptr);
  }

  // The status line and fields of `answer`, for a body that is in `res`.
  template <typename Response>
  void set_fields(Response& res, const HttpResponse& answer) {
    res.set(http::field::server, "quarn-service");
    if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
    for (const auto& [name, value] : answer.headers) res.insert(name, value);
    res.keep_alive(keep_alive_ && !state_.stopping);
    res.prepare_payload();
  }

  // The answer's head alone, telling the length its body would have.
  void send_head(const HttpResponse& answer, std::uint64_t length) { send_file(answer, length, nullptr); }

  // The head, then the body of `length` bytes from `file` (none when null).
  void send_file(const HttpResponse& answer, std::uint64_t length, std::shared_ptr<const SealedFile> file) {
    const bool keep_alive = keep_alive_ && !state_.stopping;
    async_send_file(
        stream_.socket(), head_text(answer, keep_alive, length), std::move(file), kWriteTimeout,
        [self = shared_from_this(), keep_alive](beast::error_code ec) { self->written(ec, keep_alive); });
  }

  template <typename Response>
  void write(std::shared_ptr<Response> res, std::shared_ptr<const std::string> keep) {
    stream_.expires_after(kWriteTimeout);
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res, keep = std::move(keep)](
                          beast::error_code ec, std::size_t) { self->written(ec, res->keep_alive()); });
  }

  void written(beast::error_code ec, bool keep_alive) {
    if (ec || !keep_alive) return close();
    read();
  }

  void open_stream() {
    asio::post(state_.workers, [self = shared_from_this()] {
      auto decision = self->router().open_stream(self->route_, self->request_);
      asio::post(self->stream_.get_executor(), [self, decision = std::move(decision)]() mutable {
        if (auto* refusal = std::get_if<HttpResponse>(&decision)) return self->respond(std::move(*refusal));
        self->become_stream(std::get<StreamGrant>(std::move(decision)));
      });
    });
  }

  void become_stream(StreamGrant grant) {
    vouched();
    --state_.in_flight;
    if (state_.api.metrics().open_streams() >= state_.config.max_streams || state_.stopping) {
      ++state_.in_flight;
      HttpResponse busy;
      busy.status = 503;
      busy.body = "{\"error\":\"too many streams\"}";
      busy.headers.emplace_back("Retry-After", "5");
      keep_alive_ = false;
      return respond(std::move(busy));
    }
    HttpResponse head;
    router().decorate(request_, head);
    state_.log(request_, route_.name(), 200, started_);
    std::string headers =
        "HTTP/1.1 200 OK\r\nServer: quarn-service\r\nContent-Type: text/event-stream\r\nCache-Control: "
        "no-cache\r\n"
        "Connection: keep-alive\r\nX-Accel-Buffering: no\r\n";
    for (const auto& [name, value] : head.headers) headers += name + ": " + value + "\r\n";
    headers += "\r\n";
    stream_.expires_never();
    const std::string owner = grant.owner;
    const auto cap = static_cast<std::size_t>(std::max(1, grant.owner_cap));
    auto stream = std::make_shared<EventStream>(stream_.release_socket(), state_, std::move(grant));
    auto evicted = state_.streams.add(stream, owner, cap);
    if (evicted) asio::post(evicted->executor(), [evicted] { evicted->close(); });
    stream->start(headers);
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  Router& router() { return state_.api.router(); }

  beast::tcp_stream stream_;
  ServerState& state_;
  std::string peer_;     // the remote address
  std::string address_;  // counted as anonymous under this address until vouched for
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;
  RouteMatch route_;  // the request's place in the route table, matched once
  bool keep_alive_ = true;
  bool operators_listener_ = false;
  Clock::time_point started_;
};

}  // namespace

void serve_connection(tcp::socket socket, ServerState& state, bool operators_listener) {
  std::make_shared<Connection>(std::move(socket), state, operators_listener)->start();
}

}  // namespace quarn
