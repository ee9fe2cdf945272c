#pragma once
// The shared async runtime: one io_context on a worker pool, a blocking pool, abortable
// tasks, timers, channels, a notifier, an async mutex and bounded concurrency.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

// g++ 12 can destroy a temporary that has a destructor (a lambda turned into
// std::function, a std::string made from a literal) twice when it sits inside a co_await
// expression. Bind such values to named locals before the co_await.
namespace lode::rt {

namespace asio = boost::asio;
using asio::awaitable;
using Executor = asio::any_io_executor;
using Millis = std::chrono::milliseconds;

// Starts the worker pool and the blocking pool (idempotent).
void start(unsigned workers = 0, unsigned blocking = 0);
// Stops both pools and joins their threads, waiting at most `grace` for each.
// Returns false when a thread had to be left behind.
bool shutdown(Millis grace = Millis(3000));
bool running();

asio::io_context& io();
asio::thread_pool& blocking_pool();
Executor executor();

// ---- abortable tasks -------------------------------------------------------

// Handle of a spawned task. abort() requests the end: the task stops at its next
// suspension point. Dropping the handle does not abort.
class TaskHandle {
 public:
  TaskHandle() = default;
  void abort() const;
  bool finished() const;
  explicit operator bool() const { return state_ != nullptr; }

  struct State {
    asio::strand<asio::io_context::executor_type> strand;
    asio::cancellation_signal signal;
    std::atomic<bool> done{false};
    explicit State(asio::io_context& io) : strand(asio::make_strand(io)) {}
  };
  explicit TaskHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};

TaskHandle spawn(awaitable<void> task);

// Spawns a callable returning awaitable<void>. Prefer this for lambdas with captures: the
// callable is kept alive inside the task, unlike a lambda invoked in place.
template <class F>
requires std::is_invocable_r_v<awaitable<void>, F> TaskHandle spawn(F fn) {
  auto s = std::make_shared<TaskHandle::State>(io());
  asio::co_spawn(s->strand, std::move(fn),
                 asio::bind_cancellation_slot(s->signal.slot(), [s](std::exception_ptr) { s->done = true; }));
  return TaskHandle(s);
}

namespace detail {
template <class F, class Slot>
struct BlockingInit {
  F* fn;
  std::shared_ptr<Slot> slot;
  std::shared_ptr<std::exception_ptr> error;
  template <class Handler>
  void operator()(Handler handler) {
    auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(blocking_pool(), [fn = std::move(*fn), slot = slot, error = error, h = std::move(handler),
                                 guard = std::move(guard)]() mutable {
      try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
          fn();
          *slot = true;
        } else {
          slot->emplace(fn());
        }
      } catch (...) {
        *error = std::current_exception();
      }
      auto resume_ex = guard.get_executor();
      asio::post(resume_ex, std::move(h));
    });
  }
};
}  // namespace detail

// Runs `fn` on the blocking pool and resumes on the caller's executor.
//
// Written without lambda temporaries inside the co_await expression: g++ 12 can destroy
// such temporaries twice when the coroutine resumes.
template <class F>
auto blocking(F fn) -> awaitable<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  using Slot = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;
  auto slot = std::make_shared<Slot>();
  auto error = std::make_shared<std::exception_ptr>();
  detail::BlockingInit<F, Slot> init{&fn, slot, error};
  auto op = asio::async_initiate<const asio::use_awaitable_t<>, void()>(std::move(init), asio::use_awaitable);
  co_await std::move(op);
  if (*error) std::rethrow_exception(*error);
  if constexpr (!std::is_void_v<T>) co_return std::move(**slot);
}

// ---- timers ----------------------------------------------------------------

awaitable<void> sleep(Millis d);

// Runs `op`; answers nullopt when `d` passes first (the operation is cancelled).
template <class T>
awaitable<std::optional<T>> timeout(awaitable<T> op, Millis d) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  auto r = co_await (std::move(op) || t.async_wait(asio::use_awaitable));
  if (r.index() == 0) co_return std::optional<T>(std::move(std::get<0>(r)));
  co_return std::nullopt;
}
awaitable<bool> timeout(awaitable<void> op, Millis d);  // true when op finished in time

// Runs `op` on another executor (a strand of its own) and waits for it, with the caller's
// cancellation handed in. The library's own hand-off across executors keeps only a raw
// pointer into the waiting frame and can fire after `op` has finished and that frame moved
// on (a crash when a task is aborted mid-operation); here the hand-off owns what it signals.
template <class T, class Ex>
awaitable<T> run_on(Ex ex, awaitable<T> op) {
  auto state = co_await asio::this_coro::cancellation_state;
  auto slot = state.slot();
  auto signal = std::make_shared<asio::cancellation_signal>();
  if (slot.is_connected()) {
    slot.assign([signal, ex](asio::cancellation_type type) { asio::post(ex, [signal, type] { signal->emit(type); }); });
  }
  struct Unhook {
    asio::cancellation_slot slot;
    ~Unhook() {
      if (slot.is_connected()) slot.clear();
    }
  } unhook{slot};
  co_return co_await asio::co_spawn(ex, std::move(op),
                                    asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
}

// ---- notifier ----------------------------------------------------------------

// Wakes one waiter; a notification with nobody waiting is kept (one permit).
class Notifier {
 public:
  Notifier();
  void notify();
  awaitable<void> wait();

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> ch_;
};

// ---- stop signal -------------------------------------------------------------

// A one-way stop: once notified, every wait, earlier or later, completes at once. A plain
// notifier's single permit can be taken by a wait that `||` then cancels because another
// branch won in the same turn; a stop must never be lost that way.
class StopSignal {
 public:
  void notify();
  bool requested() const { return set_.load(); }
  awaitable<void> wait();

 private:
  std::atomic<bool> set_{false};
  Notifier n_;
};

// ---- one-shot reply ----------------------------------------------------------

template <class T>
class OneShot {
 public:
  OneShot() : ch_(std::make_shared<Ch>(io(), 1)) {}
  // Sends once; later sends are ignored.
  void send(T v) const {
    bool expected = false;
    if (sent_->compare_exchange_strong(expected, true)) ch_->try_send(boost::system::error_code{}, std::move(v));
  }
  // nullopt when the sender was closed without sending.
  awaitable<std::optional<T>> receive() const {
    auto [ec, v] = co_await ch_->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::optional<T>(std::move(v));
  }
  void close() const { ch_->close(); }

 private:
  using Ch = asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;
  std::shared_ptr<Ch> ch_;
  std::shared_ptr<std::atomic<bool>> sent_ = std::make_shared<std::atomic<bool>>(false);
};

// ---- unbounded channel -------------------------------------------------------

template <class T>
class Channel {
 public:
  // False when the channel is closed (the value is dropped).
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
  // nullopt once closed and drained.
  awaitable<std::optional<T>> receive() {
    for (;;) {
      {
        std::lock_guard lk(mu_);
        if (!q_.empty()) {
          T v = std::move(q_.front());
          q_.pop_front();
          if (!q_.empty() || closed_) wake_.notify();
          co_return std::optional<T>(std::move(v));
        }
        if (closed_) {
          wake_.notify();
          co_return std::nullopt;
        }
      }
      co_await wake_.wait();
    }
  }
  std::optional<T> try_receive() {
    std::lock_guard lk(mu_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }

 private:
  std::mutex mu_;
  std::deque<T> q_;
  bool closed_ = false;
  Notifier wake_;
};

// ---- async mutex ----------------------------------------------------------------

// Serialises waits across suspension points; the lock is released by the guard.
class AsyncMutex {
 public:
  AsyncMutex();
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release();

   private:
    AsyncMutex* m_ = nullptr;
  };
  awaitable<Guard> lock();
  bool try_lock();
  void unlock();

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

// ---- bounded concurrency ------------------------------------------------------

// Runs fn(i) for i in [0, n) with at most `limit` running at once; returns when all ended.
// Pass a named std::function, not a lambda written in the co_await expression.
awaitable<void> for_each_bounded(std::size_t n, std::size_t limit, std::function<awaitable<void>(std::size_t)> fn);

}  // namespace lode::rt
