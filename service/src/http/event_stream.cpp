#include "service/src/http/event_stream.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>

#include "service/src/auth/identity.h"
#include "service/src/bus/events.h"

namespace quarn {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::size_t kMaxPendingStreamBytes = 1 << 20;
// A replay queues more of its backlog only while less than this is waiting to be written, so a
// backlog of any size stays well inside the send limit above.
constexpr std::size_t kReplayWindow = 256 * 1024;
constexpr std::size_t kRecentIds = 32;

}  // namespace

EventStream::EventStream(tcp::socket socket, ServerState& state, StreamGrant grant)
    : socket_(std::move(socket)), timer_(socket_.get_executor()), state_(state), grant_(std::move(grant)) {}

void EventStream::start(const std::string& headers) {
  cursor_ = grant_.baseline;
  sequenced_ = !grant_.channels.empty() &&
               std::all_of(grant_.channels.begin(), grant_.channels.end(), is_event_channel);
  auto self = shared_from_this();
  auto& events = state_.api.events();
  auto& bus = events.bus();
  // Where the stream's own events stand when it starts listening: those after it arrive live.
  std::int64_t passed = -1;
  if (sequenced_) {
    auto listening = events.sequencer().listen(
        grant_.channels, [weak = std::weak_ptr<EventStream>(self)](const EventRow& e) {
          if (auto stream = weak.lock()) {
            asio::post(stream->socket_.get_executor(), [stream, e] { stream->on_event(e); });
          }
        });
    channels_.push_back(std::move(listening.subscription));
    passed = listening.passed;
  } else {
    auto deliver = [weak = std::weak_ptr<EventStream>(self)](const std::string& payload) {
      auto stream = weak.lock();
      if (!stream) return;
      EventRow e;
      if (!decode_event(payload, e)) return;
      asio::post(stream->socket_.get_executor(),
                 [stream, e = std::move(e)]() mutable { stream->on_event(std::move(e)); });
    };
    for (const auto& channel : grant_.channels) channels_.push_back(bus.subscribe(channel, deliver));
    // The sequencer reads what the bus missed for stored events; other channels catch up here.
    resync_ = bus.on_resync([weak = std::weak_ptr<EventStream>(self)] {
      auto stream = weak.lock();
      if (!stream) return;
      asio::post(stream->socket_.get_executor(), [stream] { stream->replay(stream->catch_up_from()); });
    });
  }
  if (!grant_.revoked_by.empty()) {
    channels_.push_back(bus.subscribe(
        kRevocationsChannel, [weak = std::weak_ptr<EventStream>(self)](const std::string& what) {
          auto stream = weak.lock();
          if (!stream) return;
          const auto& ends = stream->grant_.revoked_by;
          if (std::find(ends.begin(), ends.end(), what) == ends.end()) return;
          asio::post(stream->socket_.get_executor(), [stream] { stream->close(); });
        }));
  }
  state_.api.metrics().stream_opened();
  enqueue(headers + ": connected\n\nretry: 1000\n\n");
  if (grant_.opens_with_cursor) {
    enqueue("id: " + std::to_string(grant_.baseline) + "\nevent: ready\ndata: {}\n\n");
  }
  // A sequenced stream reads from the store what lies between its cursor and where the live events
  // begin (and learns whether a cursor ahead of them is one this database ever handed out).
  if (sequenced_ ? passed != cursor_ : grant_.last_event_id >= 0) replay(cursor_);
  heartbeat();
  watch_for_close();
}

bool EventStream::seen(std::int64_t id) const {
  return std::find(recent_.begin(), recent_.end(), id) != recent_.end();
}

void EventStream::remember(std::int64_t id) {
  recent_.push_back(id);
  if (recent_.size() > kRecentIds) recent_.pop_front();
}

std::int64_t EventStream::catch_up_from() const {
  return sequenced_ || recent_.empty() ? cursor_ : recent_.front() - 1;
}

void EventStream::on_event(EventRow e) {
  if (closed_) return;
  if (replaying_) {
    held_.push_back(std::move(e));
    return;
  }
  deliver(std::move(e));
}

void EventStream::deliver(EventRow e) {
  if (e.id > 0 && sequenced_) {
    if (e.id <= cursor_) return;
    cursor_ = e.id;
  } else if (e.id > 0) {
    if (seen(e.id)) return;
    remember(e.id);
  }
  state_.api.metrics().event_delivered();
  // Notices that are not stored carry no id, so a reconnecting reader's Last-Event-ID stays meaningful.
  enqueue((e.id > 0 ? "id: " + std::to_string(e.id) + "\n" : std::string()) + "event: " + e.kind +
          "\ndata: " + e.data + "\n\n");
  if (!grant_.final_kind.empty() && e.kind == grant_.final_kind) finishing_ = true;
}

void EventStream::replay(std::int64_t after) {
  if (closed_) return;
  if (!grant_.missed) return;
  if (replaying_) {
    replay_again_ = true;
    return;
  }
  replaying_ = true;
  auto self = shared_from_this();
  asio::post(state_.workers, [self, after] {
    // A cursor beyond the newest stored id comes from another database: the stream goes on from
    // that newest id instead of waiting for ids to catch up with it.
    std::int64_t from = after;
    if (self->sequenced_) {
      if (auto newest = self->state_.api.events().store().last_id(); newest && *newest < from) from = *newest;
    }
    auto missed = self->grant_.missed(from);
    asio::post(self->socket_.get_executor(), [self, from, missed = std::move(missed)]() mutable {
      if (self->sequenced_) self->cursor_ = std::min(self->cursor_, from);
      if (!missed) {
        std::fprintf(stderr, "[stream] replay failed: %s\n", missed.error().c_str());
      } else {
        for (auto& e : *missed) self->backlog_.push_back(std::move(e));
      }
      self->drain_backlog();
    });
  });
}

void EventStream::drain_backlog() {
  if (closed_ || !replaying_) return;
  while (!backlog_.empty() && pending_.size() + writing_.size() < kReplayWindow) {
    EventRow e = std::move(backlog_.front());
    backlog_.pop_front();
    deliver(std::move(e));
    if (closed_) return;
  }
  if (!backlog_.empty()) return;  // the next completed write asks for more
  replaying_ = false;
  auto held = std::move(held_);
  held_.clear();
  for (auto& e : held) on_event(std::move(e));
  if (std::exchange(replay_again_, false)) replay(catch_up_from());
}

void EventStream::enqueue(std::string text) {
  if (closed_) return;
  pending_ += text;
  if (pending_.size() > kMaxPendingStreamBytes) {
    close();  // a reader this slow reconnects and replays instead
    return;
  }
  flush();
}

void EventStream::flush() {
  if (!writing_.empty() || pending_.empty() || closed_) return;
  writing_.swap(pending_);
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(writing_), [self](error_code ec, std::size_t) {
    self->writing_.clear();
    self->writing_.shrink_to_fit();
    if (ec) return self->close();
    if (self->finishing_ && self->pending_.empty()) return self->close();
    self->flush();
    if (!self->backlog_.empty()) self->drain_backlog();
  });
}

void EventStream::heartbeat() {
  timer_.expires_after(std::chrono::seconds(state_.config.heartbeat_seconds));
  timer_.async_wait([self = shared_from_this()](error_code ec) {
    if (ec || self->closed_) return;
    self->enqueue(": heartbeat\n\n");
    self->heartbeat();
  });
}

void EventStream::watch_for_close() {
  socket_.async_read_some(asio::buffer(&probe_, 1), [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec) return self->close();
    self->watch_for_close();
  });
}

void EventStream::close() {
  if (closed_) return;
  closed_ = true;
  channels_.clear();
  resync_.reset();
  timer_.cancel();
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  state_.api.metrics().stream_closed();
  state_.streams.remove(shared_from_this(), grant_.owner);
}

}  // namespace quarn
