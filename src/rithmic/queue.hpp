#pragma once
// An unbounded first-in, first-out queue whose wait does not take the item. A session
// waits for several things at once and the losers of that race are cancelled: a wait that
// took an item as it lost would drop it. So the session waits for readiness only and
// takes the item itself once its branch has won.
#include <deque>
#include <mutex>
#include <optional>

#include "core/runtime.hpp"

namespace lode::rithmic {

template <class T>
class AsyncQueue {
 public:
  // False when the queue is closed (the value is dropped).
  bool send(T v) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return false;
      q_.push_back(std::move(v));
    }
    wake_.notify();
    return true;
  }
  void close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    wake_.notify();
  }
  std::optional<T> try_receive() {
    std::lock_guard lk(mu_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  bool drained_and_closed() {
    std::lock_guard lk(mu_);
    return closed_ && q_.empty();
  }
  // Returns once an item is queued or the queue is closed; takes nothing.
  rt::awaitable<void> ready() {
    for (;;) {
      {
        std::lock_guard lk(mu_);
        if (!q_.empty() || closed_) co_return;
      }
      co_await wake_.wait();
    }
  }
  // The next item, or nothing once closed and drained. Not for a losing branch of a race.
  rt::awaitable<std::optional<T>> receive() {
    for (;;) {
      if (auto v = try_receive()) co_return v;
      if (drained_and_closed()) co_return std::nullopt;
      co_await ready();
    }
  }

 private:
  std::mutex mu_;
  std::deque<T> q_;
  bool closed_ = false;
  rt::Notifier wake_;
};

}  // namespace lode::rithmic
