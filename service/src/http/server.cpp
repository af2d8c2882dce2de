/*
 * Runs the HTTP front on single-threaded io_contexts. The main acceptor hands each new connection
 * to the next context in turn, while the metrics acceptor, the timers and the signal wait live on
 * the first. run() starts accepting, queues the periodic jobs onto the worker pool, and runs every
 * context until SIGTERM or SIGINT sets off shut_down. That closes the listeners, cancels the
 * timers, closes each open stream and waits up to ten seconds for requests in flight before
 * stopping the contexts.
 */
#include "service/src/http/server.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "service/src/http/connection.h"
#include "service/src/http/event_stream.h"
#include "service/src/http/server_state.h"

namespace quarn {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

}  // namespace

struct Server::Impl {
  Impl(const Config& c, Api& a) : config(c), state(c, a) {
    // Zero or fewer threads means one context per hardware thread, and at least one, since
    // hardware_concurrency may answer 0. Each context gets a concurrency hint of 1, as only one
    // thread runs it.
    const int threads = c.threads > 0 ? c.threads : std::max(1u, std::thread::hardware_concurrency());
    for (int i = 0; i < threads; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
  }

  void accept() {
    // Round robin: with 4 contexts, accepts 0 to 5 land on contexts 0, 1, 2, 3, 0, 1; the socket
    // is bound to that context, so its connection runs there.
    auto& next = *contexts[next_context++ % contexts.size()];
    acceptor->async_accept(next, [this](error_code ec, tcp::socket socket) {
      if (ec) {
        // Closing the acceptor at shutdown ends the loop here; other errors besides running out of
        // descriptors fall through and accept again.
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
          // Out of descriptors: retrying at once would spin a core. Open connections keep being
          // served; new ones wait in the backlog until some close.
          // Said once per spell: while the closed connections waiting in the backlog are taken and
          // let go, the limit is hit again and again within moments, which is the same spell.
          const auto now = Clock::now();
          if (!out_of_descriptors_said || now - *out_of_descriptors_said > std::chrono::minutes(1)) {
            std::fprintf(stderr, "[service] out of file descriptors; accepting again as they free up\n");
          }
          // Updated on every failure, not only when logged, so a spell lasts until a full minute
          // passes with no failed accept.
          out_of_descriptors_said = now;
          // The acceptor stays idle for 100 ms; cancelling this timer at shutdown makes the wait
          // fail, so accepting does not restart.
          accept_pause->expires_after(std::chrono::milliseconds(100));
          accept_pause->async_wait([this](error_code wait) {
            if (!wait) accept();
          });
          return;
        }
      } else {
        // Disables Nagle's algorithm, so small answers and stream events go out without waiting to
        // be coalesced.
        socket.set_option(tcp::no_delay(true));
        serve_connection(std::move(socket), state, false);
      }
      accept();
    });
  }

  // The operators' listener: few connections, so no descriptor back-off of its own.
  void accept_metrics() {
    metrics_acceptor->async_accept(*contexts[0], [this](error_code ec, tcp::socket socket) {
      if (!metrics_acceptor->is_open() || ec == asio::error::operation_aborted) return;
      if (!ec) serve_connection(std::move(socket), state, true);
      accept_metrics();
    });
  }

  // Runs `work` on the workers every `interval` until the timer is cancelled.
  void repeat(asio::steady_timer& timer, Clock::duration interval, void (Api::*work)()) {
    // The first run comes one interval after start. The timer is captured by reference and must
    // outlive the chain; cancelling it fails the wait and ends the repetition.
    timer.expires_after(interval);
    timer.async_wait([this, &timer, interval, work](error_code ec) {
      if (ec) return;
      // Posted to the worker pool, so a slow job never holds up the first I/O context.
      asio::post(state.workers, [this, work] { (state.api.*work)(); });
      repeat(timer, interval, work);
    });
  }

  void shut_down() {
    state.stopping = true;
    error_code ignored;
    acceptor->close(ignored);
    if (metrics_acceptor) metrics_acceptor->close(ignored);
    maintenance->cancel();
    sweeps->cancel();
    accept_pause->cancel();
    // Each stream is closed on its own executor, where its I/O runs.
    for (auto& s : state.streams.all()) asio::post(s->executor(), [s] { s->close(); });
    drain_deadline = Clock::now() + std::chrono::seconds(10);
    drain();
  }

  void drain() {
    drain_timer->expires_after(std::chrono::milliseconds(20));
    drain_timer->async_wait([this](error_code) {
      // Rechecks every 20 ms; if requests are still in flight at the 10-second deadline, the
      // contexts stop anyway.
      if (state.in_flight > 0 && Clock::now() < drain_deadline) return drain();
      for (auto& c : contexts) c->stop();
    });
  }

  const Config& config;
  ServerState state;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<tcp::acceptor> metrics_acceptor;  // only with a separate metrics address
  std::unique_ptr<asio::steady_timer> maintenance, sweeps, drain_timer, accept_pause;
  // When the listener last ran out of descriptors (the last failed accept of the spell).
  std::optional<Clock::time_point> out_of_descriptors_said;
  std::unique_ptr<asio::signal_set> signals;
  std::size_t next_context = 0;
  Clock::time_point drain_deadline;
};

Server::Server(const Config& config, Api& api) : impl_(std::make_unique<Impl>(config, api)) {}

Server::~Server() {
  // Waits for jobs already posted to the worker pool to finish.
  impl_->state.workers.join();
}

namespace {

kinlet::Status listen_on(tcp::acceptor& acceptor, const std::string& listen_host, std::uint16_t port) {
  error_code ec;
  // Only the literal name localhost is mapped to the IPv4 loopback; other hosts must be numeric
  // addresses, since make_address does not resolve names.
  const std::string host = listen_host == "localhost" ? "127.0.0.1" : listen_host;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return kinlet::error("bad listen address " + host + ": " + ec.message());
  const tcp::endpoint endpoint(address, port);
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only after the previous one succeeded, so the first error is the one reported.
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
  impl_->sweeps = std::make_unique<asio::steady_timer>(io);
  impl_->drain_timer = std::make_unique<asio::steady_timer>(io);
  impl_->accept_pause = std::make_unique<asio::steady_timer>(io);
  impl_->signals = std::make_unique<asio::signal_set>(io, SIGTERM, SIGINT);
  impl_->signals->async_wait([this](error_code ec, int) {
    if (!ec) impl_->shut_down();
  });
  impl_->accept();
  if (impl_->metrics_acceptor) impl_->accept_metrics();
  impl_->repeat(*impl_->maintenance, std::chrono::minutes(10), &Api::maintain);
  impl_->repeat(*impl_->sweeps, std::chrono::seconds(2), &Api::sweep);
  std::vector<std::thread> threads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  // Work guards keep each context's run() from returning while nothing is queued; they are
  // released only after the contexts have stopped.
  for (auto& c : impl_->contexts) guards.emplace_back(c->get_executor());
  for (std::size_t i = 1; i < impl_->contexts.size(); ++i) {
    threads.emplace_back([ctx = impl_->contexts[i].get()] { ctx->run(); });
  }
  io.run();
  for (auto& t : threads) t.join();
  guards.clear();
  impl_->state.workers.join();
}

}  // namespace quarn
