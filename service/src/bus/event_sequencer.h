// Puts the stored events this instance hears of back into id order before its streams see them.
// Ids are taken in commit order, but instances publish them, and Redis delivers them, in any order,
// and a publish can be lost altogether (an instance killed between its commit and its publish).
// Every instance hears every event, so it keeps a watermark: every id up to it has been passed on.
// An event beyond the next id waits for the ones before it; when the next id has been missing for
// `gap_wait` (or at once after a bus resync) what is missing is read from the store, which holds
// every id up to any committed one: one read for the whole instance, whoever the events are for.
// The store's newest id is also looked at now and then, so a lost last publish is not held back
// until the next event. Notices without an id pass at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/src/bus/event_bus.h"
#include "service/src/bus/event_store.h"
#include "service/src/bus/event_wire.h"

namespace quarn {

class EventSequencer {
 public:
  using Handler = std::function<void(const EventRow&)>;
  struct Timing {
    std::chrono::milliseconds gap_wait{150};
    std::chrono::milliseconds store_check{1000};  // how often the store's newest id is looked at
    // How long events wait behind ids the store cannot be read for before they pass without them.
    std::chrono::milliseconds give_up{3000};
  };
  struct Listening {
    Subscription subscription;
    // The watermark when the listener was added: it hears every event with a larger id, and none
    // up to it (-1: nothing heard yet and the store's newest id unknown).
    std::int64_t passed = -1;
  };

  EventSequencer(EventBus& bus, EventStore& store, Timing timing);
  ~EventSequencer();
  EventSequencer(const EventSequencer&) = delete;
  EventSequencer& operator=(const EventSequencer&) = delete;

  // Events of `channels` (stored events' channels: see is_event_channel), in id order, each once.
  // The handler runs on a bus thread, a publisher's or the sequencer's own, one event at a time;
  // it must not block, nor listen.
  Listening listen(const std::vector<std::string>& channels, Handler handler);

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    std::string channel;
    EventRow event;
    Clock::time_point arrived;
  };

  void heard(const std::string& channel, const std::string& payload);
  // With `mutex_` held: passes every waiting event from the watermark's next id on, as far as they
  // run without a gap, then notes what is still missing.
  void pass_ready();
  // With `mutex_` held: passes every waiting event up to `id`, whatever is missing before it.
  void pass_through(std::int64_t id);
  void pass(const std::string& channel, const EventRow& e);
  void note_missing();
  bool listened() const;
  // The sequencer's thread: reads what is missing, and the store's newest id, when due.
  void run();
  void fill(std::unique_lock<std::mutex>& lock);
  void check_store(std::unique_lock<std::mutex>& lock);

  EventStore& store_;
  const Timing timing_;

  std::mutex mutex_;  // the watermark and what waits; held while events are passed on, keeping order
  std::int64_t passed_ = -1;
  std::map<std::int64_t, Waiting> waiting_;
  std::int64_t known_ = 0;           // the newest id the store had at its last look
  std::int64_t missing_ = 0;         // the id the watermark waits for, 0 when nothing waits
  Clock::time_point missing_since_;  // since when
  bool read_now_ = false;            // after a resync, or after a full page
  Clock::time_point retry_at_;       // no read before then (the last one failed)
  bool stopping_ = false;
  Clock::time_point next_check_;
  std::condition_variable wake_;
  std::thread thread_;  // started with the first listener

  mutable std::mutex listeners_mutex_;
  std::uint64_t next_listener_ = 1;
  std::map<std::pair<std::string, std::uint64_t>, std::shared_ptr<Handler>> listeners_;
  std::size_t listening_ = 0;

  Subscription tap_, resync_;
  static constexpr int kPage = 1000;  // events read from the store at a time
};

}  // namespace quarn
