// One event stream after its headers: the session type of the event-stream protocol, owning its
// socket as the HTTP connection owns its own until it hands the socket over. Writes the events of
// the channels its grant names, and heartbeats, until the client leaves; replays what a reader
// missed (at open with Last-Event-ID, and after a bus outage), paced by the socket so a large
// backlog never outgrows the send limit, holding live events back while a replay runs and dropping
// the ones both bring. A stream of stored events (a user's and everyone's) hears them from the
// sequencer in id order and keeps a cursor, the last id written: it writes each id once, in order.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "service/src/bus/event_bus.h"
#include "service/src/http/server_state.h"

namespace quarn {

class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(boost::asio::ip::tcp::socket socket, ServerState& state, StreamGrant grant);
  // Writes `headers` (the HTTP response head), then the stream.
  void start(const std::string& headers);
  void close();
  boost::asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  void on_event(EventRow e);
  // Writes one event (unless the de-duplication ring has seen it).
  void deliver(EventRow e);
  void replay(std::int64_t after);
  // Feeds the replayed backlog to the socket while little is queued; ends the replay once it is all
  // written (then the held live events follow).
  void drain_backlog();
  // Where a catch-up after a bus outage starts: the cursor, else before the oldest event written
  // lately, or the newest stored when the stream opened.
  std::int64_t catch_up_from() const;
  void enqueue(std::string text);
  void flush();
  void heartbeat();
  void watch_for_close();
  // The de-duplication ring of streams that are not sequenced: ids written lately, so a replay does
  // not write an event twice.
  bool seen(std::int64_t id) const;
  void remember(std::int64_t id);

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  ServerState& state_;
  StreamGrant grant_;
  std::vector<Subscription> channels_;
  Subscription resync_;
  std::deque<std::int64_t> recent_;  // ids written lately, oldest first
  std::vector<EventRow> held_;       // live events that arrive while a replay runs
  std::deque<EventRow> backlog_;     // replayed events not yet queued for the socket
  bool replaying_ = false;
  bool replay_again_ = false;  // a catch-up was asked for while one ran
  // The last id written (sequenced), else the newest stored when the stream opened.
  std::int64_t cursor_ = 0;
  bool sequenced_ = false;
  std::string pending_, writing_;
  bool closed_ = false;
  bool finishing_ = false;  // the final event is queued: close once it is written
  char probe_ = 0;
};

}  // namespace quarn
