#pragma once
// Lanes: blocking work of one kind on threads of its own with a bounded queue, so that it
// never waits behind the shared blocking pool (a keychain that does not answer, a slow
// disk), and what runs on the runtime never waits for it unless it asks to.
#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "core/clock.hpp"
#include "core/runtime.hpp"

namespace lode::rt {

class Lane {
 public:
  // `threads` (named `name`) start with the first job; at most `capacity` jobs wait.
  Lane(std::string name, unsigned threads, std::size_t capacity);
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Queues `job` without waiting; false (the job dropped) when the queue is full or no
  // thread could be started.
  bool try_post(std::function<void()> job);
  // Queues `job` even past the capacity, for the rare job whose work must not be lost; it
  // runs once a thread is there.
  void post(std::function<void()> job);

  struct State;

 private:
  std::shared_ptr<State> st_;
};

namespace detail {
template <class T>
struct LaneReply {
  std::mutex mu;
  std::optional<T> value;
  std::exception_ptr error;
  std::atomic<bool> gave_up{false};
  StopSignal done;
};
}  // namespace detail

// What becomes of a job nobody waits for any more: `Skipped` work (a read for a request that
// gave up) is not started when its turn comes, and is refused by a full queue; `Kept` work
// (the store of what exists nowhere else) is queued whatever the queue holds and runs when
// its turn comes all the same.
enum class Unwaited { Skipped, Kept };

// Runs `fn` on `lane` and waits for it at most `limit`, judged by the process clock
// (clock::mono) so that a test can move past the limit. Nothing when the limit passed
// first or the lane's queue was full: a job that had not started is then skipped (unless
// Kept), one that had is left to end on the lane. An exception of `fn` is thrown here.
template <class F>
auto on_lane(Lane& lane, F fn, Millis limit, Unwaited unwaited = Unwaited::Skipped)
    -> awaitable<std::optional<std::invoke_result_t<F>>> {
  using T = std::invoke_result_t<F>;
  auto reply = std::make_shared<detail::LaneReply<T>>();
  std::function<void()> job = [reply, fn = std::move(fn), unwaited]() mutable {
    if (unwaited == Unwaited::Skipped && reply->gave_up.load()) return;
    try {
      T v = fn();
      std::lock_guard lk(reply->mu);
      reply->value.emplace(std::move(v));
    } catch (...) {
      std::lock_guard lk(reply->mu);
      reply->error = std::current_exception();
    }
    reply->done.notify();
  };
  if (unwaited == Unwaited::Kept)
    lane.post(std::move(job));
  else if (!lane.try_post(std::move(job)))
    co_return std::nullopt;
  const auto deadline = clock::mono() + limit;
  // The answer wakes the wait at once; the clock is looked at often enough to notice the
  // limit soon after it passes, never busily.
  const Millis every = std::clamp(limit / 8, Millis(10), Millis(1000));
  while (!reply->done.requested()) {
    if (clock::mono() >= deadline) {
      reply->gave_up = true;
      if (!reply->done.requested()) co_return std::nullopt;
      break;
    }
    auto wait = reply->done.wait();
    co_await timeout(std::move(wait), every);
  }
  std::unique_lock lk(reply->mu);
  if (reply->error) std::rethrow_exception(reply->error);
  co_return std::move(reply->value);
}

}  // namespace lode::rt
