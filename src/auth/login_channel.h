// The one-way, unbounded channel from a sign-in's callback server to its waiter. Each end is owned
// by one thread; dropping the sending end tells the receiver that no result will come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/login_callback.h"

namespace kinlet::auth {

struct AuthResult {
  enum class Kind { Success, Timeout, Error };
  Kind kind = Kind::Timeout;
  AuthCallbackData data;  // Success
  std::string error;      // Error

  static AuthResult success(AuthCallbackData data) { return {Kind::Success, std::move(data), {}}; }
  static AuthResult timeout() { return {Kind::Timeout, {}, {}}; }
  static AuthResult failure(std::string text) { return {Kind::Error, {}, std::move(text)}; }
};

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<AuthResult> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

class AuthResultSender {
 public:
  explicit AuthResultSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  AuthResultSender(AuthResultSender&&) = default;
  AuthResultSender& operator=(AuthResultSender&&) = delete;
  AuthResultSender(const AuthResultSender&) = delete;
  ~AuthResultSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    state_->changed.notify_all();
  }

  // False when the receiver is gone (the result is then dropped).
  bool send(AuthResult result) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(result));
    state_->changed.notify_all();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

class AuthResultReceiver {
 public:
  explicit AuthResultReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  AuthResultReceiver(AuthResultReceiver&&) = default;
  AuthResultReceiver& operator=(AuthResultReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  AuthResultReceiver(const AuthResultReceiver&) = delete;
  ~AuthResultReceiver() { release(); }

  enum class Status { Received, TimedOut, Disconnected };
  struct Outcome {
    Status status;
    std::optional<AuthResult> result;
  };

  // Waits up to `limit` for the next result; a queued result is delivered even when the sender has
  // already gone.
  Outcome receive_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    const bool ready = state_->changed.wait_for(
        lock, limit, [&] { return !state_->queue.empty() || !state_->sender_alive; });
    if (!state_->queue.empty()) {
      AuthResult result = std::move(state_->queue.front());
      state_->queue.pop_front();
      return {Status::Received, std::move(result)};
    }
    return {ready ? Status::Disconnected : Status::TimedOut, std::nullopt};
  }

 private:
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
  }

  std::shared_ptr<detail::ChannelState> state_;
};

struct AuthResultChannel {
  AuthResultSender sender;
  AuthResultReceiver receiver;
};

inline AuthResultChannel make_auth_result_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {AuthResultSender(state), AuthResultReceiver(state)};
}

}  // namespace kinlet::auth
