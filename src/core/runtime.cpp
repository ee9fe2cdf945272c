#include "core/runtime.hpp"

#include <future>
#include <thread>

namespace lode::rt {

namespace {

struct Pools {
  std::mutex mu;
  asio::io_context io{static_cast<int>(std::max(2u, std::thread::hardware_concurrency()))};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> workers;
  std::unique_ptr<asio::thread_pool> blocking;
  // Blocking pools a bounded shutdown left to threads that were still busy. Kept here, and so
  // reachable, for the life of the process: those threads may use their pool whenever they end.
  std::vector<std::unique_ptr<asio::thread_pool>> abandoned;
  std::atomic<bool> running{false};
};

Pools& P() {
  // Leaked on purpose: tasks left behind at exit must never touch a destroyed context.
  static Pools* p = new Pools;
  return *p;
}

// Joins `t` if it ends within the deadline. Otherwise the thread object goes with a
// detached watcher that joins it whenever it ends: a std::thread destroyed while still
// joinable ends the whole process, so an abandoned thread must never be left in our hands.
bool join_until(std::thread t, std::chrono::steady_clock::time_point deadline) {
  if (!t.joinable()) return true;
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  // A thread cannot be joined with a time-out, so the watcher joins it and signals.
  std::thread watcher([t = std::move(t), done]() mutable {
    t.join();
    done->set_value();
  });
  if (fut.wait_until(deadline) == std::future_status::ready) {
    watcher.join();
    return true;
  }
  watcher.detach();
  return false;
}

}  // namespace

void start(unsigned workers, unsigned blocking) {
  Pools& p = P();
  std::lock_guard lk(p.mu);
  if (p.running) return;
  unsigned hw = std::max(2u, std::thread::hardware_concurrency());
  if (workers == 0) workers = hw;
  if (blocking == 0) blocking = std::max(4u, hw);
  // The guard is taken once and never dropped: a worker abandoned by an earlier shutdown
  // may finish its last handler at any moment, and had that brought the work count to
  // zero, its late stop() could land after the restart and stop the new workers with it.
  // Only shutdown's explicit stop() ends the loop.
  if (!p.guard) p.guard.emplace(p.io.get_executor());
  p.io.restart();
  for (unsigned i = 0; i < workers; ++i) p.workers.emplace_back([&p] { p.io.run(); });
  p.blocking = std::make_unique<asio::thread_pool>(blocking);
  p.running = true;
}

bool shutdown(Millis grace) {
  Pools& p = P();
  std::lock_guard lk(p.mu);
  if (!p.running) return true;
  p.running = false;
  auto deadline = std::chrono::steady_clock::now() + grace;
  p.io.stop();
  bool clean = true;
  for (auto& t : p.workers) clean = join_until(std::move(t), deadline) && clean;
  p.workers.clear();  // every entry was moved out: nothing joinable is destroyed here
  if (p.blocking) {
    p.blocking->stop();
    // thread_pool::join has no time-out; join it on a helper thread.
    auto* pool = p.blocking.release();
    const bool pool_joined = join_until(std::thread([pool] { pool->join(); }), deadline);
    // A pool still busy is kept rather than destroyed under its threads.
    if (pool_joined) {
      delete pool;
    } else {
      p.abandoned.emplace_back(pool);
    }
    clean = pool_joined && clean;
  }
  return clean;
}

bool running() { return P().running.load(); }
asio::io_context& io() { return P().io; }
asio::thread_pool& blocking_pool() {
  Pools& p = P();
  if (!p.blocking) start();
  return *p.blocking;
}
Executor executor() { return P().io.get_executor(); }

// ---- tasks -----------------------------------------------------------------

void TaskHandle::abort() const {
  if (!state_) return;
  auto s = state_;
  asio::post(s->strand, [s] { s->signal.emit(asio::cancellation_type::terminal); });
}

bool TaskHandle::finished() const { return !state_ || state_->done.load(); }

TaskHandle spawn(awaitable<void> task) {
  auto s = std::make_shared<TaskHandle::State>(io());
  asio::co_spawn(s->strand, std::move(task),
                 asio::bind_cancellation_slot(s->signal.slot(), [s](std::exception_ptr) { s->done = true; }));
  return TaskHandle(s);
}

awaitable<void> sleep(Millis d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

awaitable<bool> timeout(awaitable<void> op, Millis d) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  auto r = co_await (std::move(op) || t.async_wait(asio::use_awaitable));
  co_return r.index() == 0;
}

// ---- notifier ----------------------------------------------------------------

Notifier::Notifier() : ch_(io(), 1) {}
void Notifier::notify() { ch_.try_send(boost::system::error_code{}); }
awaitable<void> Notifier::wait() { co_await ch_.async_receive(asio::use_awaitable); }

void StopSignal::notify() {
  set_.store(true);
  n_.notify();
}
awaitable<void> StopSignal::wait() {
  // The flag, not the permit, decides: a permit taken by a cancelled wait leaves it set.
  while (!set_.load()) co_await n_.wait();
}

// ---- async mutex ----------------------------------------------------------------

AsyncMutex::AsyncMutex() : slot_(io(), 1) {}

awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
  co_return Guard(this);
}
bool AsyncMutex::try_lock() { return slot_.try_send(boost::system::error_code{}); }
void AsyncMutex::unlock() {
  slot_.try_receive([](boost::system::error_code) {});
}
void AsyncMutex::Guard::release() {
  if (m_) m_->unlock();
  m_ = nullptr;
}

// ---- bounded concurrency ------------------------------------------------------

awaitable<void> for_each_bounded(std::size_t n, std::size_t limit, std::function<awaitable<void>(std::size_t)> fn) {
  if (n == 0) co_return;
  if (limit == 0) limit = 1;
  auto ex = co_await asio::this_coro::executor;
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> live{0};
    Notifier all_done;
  };
  auto sh = std::make_shared<Shared>();
  std::size_t workers = std::min(n, limit);
  sh->live = workers;
  for (std::size_t w = 0; w < workers; ++w) {
    asio::co_spawn(
        ex,
        [sh, n, fn]() -> awaitable<void> {
          for (std::size_t i = sh->next++; i < n; i = sh->next++) {
            try {
              co_await fn(i);
            } catch (...) {}
          }
          if (--sh->live == 0) sh->all_done.notify();
        },
        asio::detached);
  }
  co_await sh->all_done.wait();
}

}  // namespace lode::rt
