// Blocking HTTP(S) client for the few outbound calls (GitHub's OAuth endpoints). Runs on a worker
// thread with its own short-lived io_context; certificates are verified against the system store.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "service/src/http/types.h"

namespace quarn {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kTimeout = std::chrono::seconds(10);

struct Url {
  bool tls = false;
  std::string host, port, target;
};

kinlet::Result<Url> parse_url(const std::string& url) {
  Url u;
  std::string rest;
  if (url.rfind("https://", 0) == 0) {
    u.tls = true;
    rest = url.substr(8);
  } else if (url.rfind("http://", 0) == 0) {
    rest = url.substr(7);
  } else {
    return kinlet::error("unsupported address " + url);
  }
  const auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  u.target = slash == std::string::npos ? "/" : rest.substr(slash);
  const auto colon = authority.rfind(':');
  // An authority holding ']' is a bracketed IPv6 literal whose colons are no port separator, so it
  // is kept whole.
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    u.host = authority.substr(0, colon);
    u.port = authority.substr(colon + 1);
  } else {
    u.host = authority;
    u.port = u.tls ? "443" : "80";
  }
  if (u.host.empty()) return kinlet::error("no host in " + url);
  return u;
}

template <typename Stream>
kinlet::Result<OutboundResponse> exchange(Stream& stream, const Url& u, const std::string& method,
                                          const Headers& headers, const std::string& body) {
  http::request<http::string_body> req(http::string_to_verb(method), u.target, 11);
  req.set(http::field::host, u.host);
  req.set(http::field::user_agent, "quarn-service");
  // Set after Host and User-Agent, so a caller's header of the same name replaces them.
  for (const auto& [name, value] : headers) req.set(name, value);
  // A body is attached when there is text to send or the method is POST; prepare_payload then sets
  // the length headers from it.
  if (!body.empty() || method == "POST") req.body() = body;
  req.prepare_payload();
  beast::error_code ec;
  http::write(stream, req, ec);
  if (ec) return kinlet::error("send: " + ec.message());
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A response body over 1 MiB (1 << 20 bytes) fails the read and comes back as a receive error.
  parser.body_limit(1 << 20);
  http::read(stream, buffer, parser, ec);
  if (ec) return kinlet::error("receive: " + ec.message());
  // Any status, 4xx and 5xx included, is a result; only failures to resolve, connect, send or
  // receive are errors.
  return OutboundResponse{static_cast<int>(parser.get().result_int()), parser.get().body()};
}

kinlet::Result<OutboundResponse> fetch(const std::string& method, const std::string& url,
                                       const Headers& headers, const std::string& body) {
  auto u = parse_url(url);
  if (!u) return kinlet::error(u.error());
  // Each call owns its io_context and runs every step synchronously, blocking the calling thread
  // until the exchange ends.
  asio::io_context io;
  tcp::resolver resolver(io);
  beast::error_code ec;
  const auto endpoints = resolver.resolve(u->host, u->port, ec);
  if (ec) return kinlet::error("resolve " + u->host + ": " + ec.message());
  if (!u->tls) {
    beast::tcp_stream stream(io);
    stream.expires_after(kTimeout);
    stream.connect(endpoints, ec);
    if (ec) return kinlet::error("connect: " + ec.message());
    return exchange(stream, *u, method, headers, body);
  }
  // The server's certificate is checked against the system's default trust store, and its name
  // against the host asked for.
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_default_verify_paths(ec);
  tls.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(io, tls);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"  // OpenSSL's macro
  // Sends the host name in the handshake (SNI), so a server hosting several names presents the
  // certificate for this one.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), u->host.c_str()))
    return kinlet::error("TLS setup failed");
#pragma GCC diagnostic pop
  stream.set_verify_callback(asio::ssl::host_name_verification(u->host));
  // The deadline and the connect go to the TCP layer beneath TLS; the handshake then runs over
  // that connection.
  beast::get_lowest_layer(stream).expires_after(kTimeout);
  beast::get_lowest_layer(stream).connect(endpoints, ec);
  if (ec) return kinlet::error("connect: " + ec.message());
  stream.handshake(asio::ssl::stream_base::client, ec);
  if (ec) return kinlet::error("TLS handshake: " + ec.message());
  return exchange(stream, *u, method, headers, body);
}

}  // namespace

HttpFetch make_http_fetch() {
  return &fetch;
}

}  // namespace quarn
