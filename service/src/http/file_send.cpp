#include "service/src/http/file_send.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio/steady_timer.hpp>
#include <cerrno>

namespace quarn {
namespace {

namespace asio = boost::asio;
using boost::beast::error_code;
using tcp = asio::ip::tcp;

// One answer on its way: what is left of the head and of the body, and the time it may still take.
class FileSend : public std::enable_shared_from_this<FileSend> {
 public:
  FileSend(tcp::socket& socket, std::string head, std::shared_ptr<const SealedFile> body,
           std::function<void(error_code)> done)
      : socket_(socket),
        head_(std::move(head)),
        body_(std::move(body)),
        done_(std::move(done)),
        deadline_(socket.get_executor()) {}

  void start(std::chrono::steady_clock::duration patience) {
    patience_ = patience;
    // Asio made the descriptor non-blocking for its own reads already; this tells it so (once).
    if (!socket_.native_non_blocking()) {
      error_code ec;
      socket_.native_non_blocking(true, ec);
      if (ec) return finish(ec);
    }
    push();
  }

 private:
  std::size_t body_size() const { return body_ ? body_->size() : 0; }

  // Writes as much as the socket takes now; waits for room when it takes less than everything.
  void push() {
    const int fd = socket_.native_handle();
    while (head_sent_ < head_.size()) {
      const int more = body_sent_ < body_size() ? MSG_MORE : 0;
      const auto n = ::send(fd, head_.data() + head_sent_, head_.size() - head_sent_, MSG_NOSIGNAL | more);
      if (n < 0) return retry_or_fail();
      head_sent_ += static_cast<std::size_t>(n);
    }
    while (body_sent_ < body_size()) {
      auto offset = static_cast<off_t>(body_sent_);
      const auto n = ::sendfile(fd, body_->fd(), &offset, body_size() - body_sent_);
      if (n < 0) return retry_or_fail();
      // The file is sealed at its size: running short of it would be a broken file, not a slow peer.
      if (n == 0) return finish(asio::error::make_error_code(asio::error::broken_pipe));
      body_sent_ += static_cast<std::size_t>(n);
    }
    finish({});
  }

  void retry_or_fail() {
    if (errno == EINTR) return push();
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return finish(error_code(errno, asio::error::get_system_category()));
    // Most answers go out in one push; only a reader slower than that starts the clock.
    if (!waiting_) start_clock();
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
      if (self->timed_out_) return self->finish(asio::error::make_error_code(asio::error::timed_out));
      if (ec) return self->finish(ec);
      self->push();
    });
  }

  void start_clock() {
    waiting_ = true;
    deadline_.expires_after(patience_);
    deadline_.async_wait([weak = weak_from_this()](error_code waited) {
      if (waited) return;  // cancelled: the answer was sent
      if (auto self = weak.lock()) {
        self->timed_out_ = true;
        error_code ignored;
        self->socket_.cancel(ignored);
      }
    });
  }

  void finish(error_code ec) {
    if (waiting_) deadline_.cancel();
    if (auto done = std::exchange(done_, nullptr)) done(ec);
  }

  tcp::socket& socket_;
  std::string head_;
  std::shared_ptr<const SealedFile> body_;
  std::function<void(error_code)> done_;
  asio::steady_timer deadline_;
  std::chrono::steady_clock::duration patience_{};
  std::size_t head_sent_ = 0, body_sent_ = 0;
  bool waiting_ = false;  // the clock runs
  bool timed_out_ = false;
};

}  // namespace

void async_send_file(tcp::socket& socket, std::string head, std::shared_ptr<const SealedFile> body,
                     std::chrono::steady_clock::duration patience, std::function<void(error_code)> done) {
  std::make_shared<FileSend>(socket, std::move(head), std::move(body), std::move(done))->start(patience);
}

}  // namespace quarn
