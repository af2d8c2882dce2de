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
#include <cstdio>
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

inline EventSequencer::EventSequencer(EventBus& bus, EventStore& store, Timing timing)
    : store_(store), timing_(timing) {
  // Whatever was stored before now is read from the store by the streams that need it.
  if (auto last = store_.last_id()) passed_ = *last;
  tap_ = bus.tap([this](const std::string& channel, const std::string& payload) { heard(channel, payload); });
  resync_ = bus.on_resync([this] {
    std::lock_guard lock(mutex_);
    read_now_ = true;
    wake_.notify_all();
  });
}

inline EventSequencer::~EventSequencer() {
  tap_.reset();
  resync_.reset();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

inline EventSequencer::Listening EventSequencer::listen(const std::vector<std::string>& channels,
                                                        Handler handler) {
  std::lock_guard lock(mutex_);
  const auto shared = std::make_shared<Handler>(std::move(handler));
  std::vector<std::pair<std::string, std::uint64_t>> keys;
  {
    std::lock_guard inner(listeners_mutex_);
    const auto id = next_listener_++;
    for (const auto& channel : channels) {
      keys.emplace_back(channel, id);
      listeners_.emplace(keys.back(), shared);
    }
    ++listening_;
  }
  if (!thread_.joinable()) {
    next_check_ = Clock::now() + timing_.store_check;
    thread_ = std::thread([this] { run(); });
  }
  Listening out;
  out.passed = passed_;
  out.subscription = Subscription([this, keys = std::move(keys)] {
    std::lock_guard inner(listeners_mutex_);
    for (const auto& key : keys) listeners_.erase(key);
    --listening_;
  });
  return out;
}

inline void EventSequencer::heard(const std::string& channel, const std::string& payload) {
  if (!is_event_channel(channel)) return;
  EventRow e;
  if (!decode_event(payload, e)) return;
  std::lock_guard lock(mutex_);
  if (e.id <= 0) return pass(channel, e);
  if (passed_ < 0) passed_ = e.id - 1;
  if (e.id <= passed_) return;  // passed on already: read from the store, or heard twice
  if (!listened()) {
    // No order to keep: a listener added later reads what came before it from the store.
    waiting_.clear();
    passed_ = e.id;
    note_missing();
    return;
  }
  waiting_.try_emplace(e.id, Waiting{channel, std::move(e), Clock::now()});
  pass_ready();
}

inline void EventSequencer::pass_ready() {
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first <= passed_ + 1;
       it = waiting_.erase(it)) {
    if (it->first <= passed_) continue;
    passed_ = it->first;
    pass(it->second.channel, it->second.event);
  }
  note_missing();
}

inline void EventSequencer::pass_through(std::int64_t id) {
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first <= id; it = waiting_.erase(it)) {
    if (it->first <= passed_) continue;
    passed_ = it->first;
    pass(it->second.channel, it->second.event);
  }
  passed_ = std::max(passed_, id);
  pass_ready();
}

inline void EventSequencer::pass(const std::string& channel, const EventRow& e) {
  std::vector<std::shared_ptr<Handler>> targets;
  {
    std::lock_guard inner(listeners_mutex_);
    const auto first = listeners_.lower_bound(std::pair{channel, std::uint64_t{0}});
    for (auto it = first; it != listeners_.end() && it->first.first == channel; ++it)
      targets.push_back(it->second);
  }
  for (const auto& handler : targets) (*handler)(e);
}

inline void EventSequencer::note_missing() {
  if (waiting_.empty() && known_ <= passed_) {
    missing_ = 0;
    return;
  }
  if (missing_ == passed_ + 1) return;
  missing_ = passed_ + 1;
  missing_since_ = Clock::now();
  wake_.notify_all();
}

inline bool EventSequencer::listened() const {
  std::lock_guard inner(listeners_mutex_);
  return listening_ > 0;
}

inline void EventSequencer::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = Clock::now();
    const auto fill_at = std::max(missing_since_ + timing_.gap_wait, retry_at_);
    if (now >= retry_at_ && (read_now_ || (missing_ != 0 && now >= fill_at))) {
      fill(lock);
    } else if (now >= next_check_) {
      check_store(lock);
    } else {
      auto until = next_check_;
      if (missing_ != 0 || read_now_) until = std::min(until, read_now_ ? retry_at_ : fill_at);
      wake_.wait_until(lock, until);
    }
  }
}

inline void EventSequencer::fill(std::unique_lock<std::mutex>& lock) {
  read_now_ = false;
  if (passed_ < 0) return;  // nothing heard yet, so nothing missed: listeners read the store themselves
  const std::int64_t from = passed_;
  const auto started = Clock::now();
  lock.unlock();
  auto rows = store_.all_after(from, kPage);
  lock.lock();
  if (!rows) {
    std::fprintf(stderr, "[bus] reading missed events failed: %s\n", rows.error().c_str());
    retry_at_ = Clock::now() + timing_.store_check;
    // Streams go on without what cannot be read, rather than wait for storage without end.
    while (!waiting_.empty() && started - waiting_.begin()->second.arrived >= timing_.give_up) {
      std::fprintf(stderr, "[bus] events %lld to %lld passed on unread\n",
                   static_cast<long long>(passed_ + 1), static_cast<long long>(waiting_.begin()->first - 1));
      pass_through(waiting_.begin()->first);
    }
    return;
  }
  const bool full_page = rows->size() == static_cast<std::size_t>(kPage);
  const std::int64_t read_up_to = rows->empty() ? from : rows->back().id;
  for (auto& row : *rows) {
    if (row.id <= passed_) continue;
    auto channel = channel_for(row.recipient);
    waiting_.try_emplace(row.id, Waiting{std::move(channel), std::move(row), started});
  }
  // The rows hold every id committed up to the newest of them: nothing before it is still to come.
  pass_through(read_up_to);
  if (full_page) {
    read_now_ = true;
    return;
  }
  // An id the store lacks although a later one was heard before the read never comes: it was
  // pruned, or handed out before ids followed the commit order.
  if (!waiting_.empty() && waiting_.begin()->second.arrived < started) {
    std::fprintf(stderr, "[bus] events %lld to %lld were never stored\n", static_cast<long long>(passed_ + 1),
                 static_cast<long long>(waiting_.begin()->first - 1));
    pass_through(waiting_.begin()->first);
  }
  known_ = std::min(known_, passed_);
  note_missing();
  // What is still missing was committed after the read: it gets its own wait on the bus.
  if (missing_ != 0) missing_since_ = Clock::now();
}

inline void EventSequencer::check_store(std::unique_lock<std::mutex>& lock) {
  next_check_ = Clock::now() + timing_.store_check;
  if (!listened()) return;
  lock.unlock();
  auto last = store_.last_id();
  lock.lock();
  if (!last) return;
  if (passed_ < 0) passed_ = *last;
  known_ = std::max(known_, *last);
  note_missing();
}

}  // namespace quarn
