#include "service/src/bus/event_sequencer.h"

#include <cstdio>

namespace quarn {

EventSequencer::EventSequencer(EventBus& bus, EventStore& store, Timing timing)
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

EventSequencer::~EventSequencer() {
  tap_.reset();
  resync_.reset();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

EventSequencer::Listening EventSequencer::listen(const std::vector<std::string>& channels, Handler handler) {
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

void EventSequencer::heard(const std::string& channel, const std::string& payload) {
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

void EventSequencer::pass_ready() {
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first <= passed_ + 1;
       it = waiting_.erase(it)) {
    if (it->first <= passed_) continue;
    passed_ = it->first;
    pass(it->second.channel, it->second.event);
  }
  note_missing();
}

void EventSequencer::pass_through(std::int64_t id) {
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first <= id; it = waiting_.erase(it)) {
    if (it->first <= passed_) continue;
    passed_ = it->first;
    pass(it->second.channel, it->second.event);
  }
  passed_ = std::max(passed_, id);
  pass_ready();
}

void EventSequencer::pass(const std::string& channel, const EventRow& e) {
  std::vector<std::shared_ptr<Handler>> targets;
  {
    std::lock_guard inner(listeners_mutex_);
    const auto first = listeners_.lower_bound(std::pair{channel, std::uint64_t{0}});
    for (auto it = first; it != listeners_.end() && it->first.first == channel; ++it)
      targets.push_back(it->second);
  }
  for (const auto& handler : targets) (*handler)(e);
}

void EventSequencer::note_missing() {
  if (waiting_.empty() && known_ <= passed_) {
    missing_ = 0;
    return;
  }
  if (missing_ == passed_ + 1) return;
  missing_ = passed_ + 1;
  missing_since_ = Clock::now();
  wake_.notify_all();
}

bool EventSequencer::listened() const {
  std::lock_guard inner(listeners_mutex_);
  return listening_ > 0;
}

void EventSequencer::run() {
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

void EventSequencer::fill(std::unique_lock<std::mutex>& lock) {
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

void EventSequencer::check_store(std::unique_lock<std::mutex>& lock) {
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
