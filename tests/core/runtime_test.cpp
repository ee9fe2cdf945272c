#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/runtime.hpp"
#include "fakes/run.hpp"
#include "testutil.hpp"

using namespace lode;
using namespace std::chrono_literals;

namespace {
// Runs an awaitable on the runtime, as a task of its own, and waits for it here.
template <class T>
T block_on(rt::awaitable<T> a) {
  return fakes::run(std::move(a));
}

// Posts to `ex` a handler that holds its thread until `gate` opens, once it runs. The future
// it gives is ready when the handler lets the thread go.
template <class Executor>
std::future<void> hold_a_thread(Executor&& ex, std::shared_future<void> gate) {
  auto in = std::make_shared<std::promise<void>>();
  auto out = std::make_shared<std::promise<void>>();
  auto left = out->get_future();
  rt::asio::post(ex, [gate, in, out] {
    in->set_value();
    gate.wait();
    out->set_value();
  });
  in->get_future().wait();
  return left;
}
}  // namespace

TEST(Runtime, AbortStopsATaskAtItsNextWait) {
  rt::start();
  std::promise<bool> ended;
  auto h = rt::spawn([&ended]() -> rt::awaitable<void> {
    try {
      co_await rt::sleep(60s);
      ended.set_value(false);
    } catch (const boost::system::system_error&) {
      ended.set_value(true);  // aborted
    }
  });
  h.abort();
  auto f = ended.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

TEST(Runtime, TimeoutAndBlockingPool) {
  auto r = block_on([]() -> rt::awaitable<std::pair<bool, int>> {
    bool late = co_await rt::timeout(rt::sleep(5s), 20ms);
    auto v = co_await rt::timeout(rt::blocking([] { return 7; }), 5s);
    co_return std::pair{late, v.value_or(-1)};
  }());
  EXPECT_FALSE(r.first);
  EXPECT_EQ(r.second, 7);
}

TEST(Runtime, ChannelWithOneShotReplies) {
  // The shape of an order session: requests through an unbounded channel, each with a reply.
  auto sum = block_on([]() -> rt::awaitable<int> {
    struct Req {
      int x;
      rt::OneShot<int> reply;
    };
    auto ch = std::make_shared<rt::Channel<Req>>();
    rt::spawn([ch]() -> rt::awaitable<void> {
      while (auto r = co_await ch->receive()) r->reply.send(r->x * 2);
    });
    int total = 0;
    for (int i = 1; i <= 100; ++i) {
      Req r{i, {}};
      auto reply = r.reply;
      ch->send(std::move(r));
      total += (co_await reply.receive()).value_or(0);
    }
    ch->close();
    co_return total;
  }());
  EXPECT_EQ(sum, 10100);
}

TEST(Runtime, NotifierKeepsOnePermit) {
  auto woke = block_on([]() -> rt::awaitable<bool> {
    rt::Notifier n;
    n.notify();
    n.notify();
    co_await n.wait();                               // the kept permit
    co_return co_await rt::timeout(n.wait(), 50ms);  // no second permit
  }());
  EXPECT_FALSE(woke);
}

// A stop's permit taken by a wait that `||` discards (the other branch won the same turn)
// must not lose the stop: every later wait still completes.
TEST(Runtime, StopSignalIsNeverLostToARace) {
  auto all = block_on([]() -> rt::awaitable<bool> {
    using namespace boost::asio::experimental::awaitable_operators;
    bool ok = true;
    for (int i = 0; i < 50 && ok; ++i) {
      rt::StopSignal s;
      EXPECT_FALSE(s.requested());
      s.notify();
      auto stop = s.wait();
      auto other = rt::sleep(0ms);
      co_await (std::move(stop) || std::move(other));
      ok = co_await rt::timeout(s.wait(), 200ms) && co_await rt::timeout(s.wait(), 200ms) && s.requested();
    }
    co_return ok;
  }());
  EXPECT_TRUE(all);
}

// Tasks aborted while they wait on work running on another strand, the work finishing at
// about the same moment: the cancellation handed across must never touch a finished wait.
TEST(Runtime, AbortDuringWorkOnAnotherStrandIsSafe) {
  rt::start();
  auto other = boost::asio::make_strand(rt::io());
  std::atomic<int> ended{0};
  constexpr int kTasks = 3000;
  std::vector<rt::TaskHandle> tasks;
  tasks.reserve(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(rt::spawn([other, &ended, i]() -> rt::awaitable<void> {
      struct Count {
        std::atomic<int>& n;
        ~Count() { ++n; }
      } count{ended};
      auto work = [](int spin) -> rt::awaitable<int> {
        if (spin % 3 == 0) co_await rt::sleep(0ms);
        co_return spin;
      }(i);
      co_await rt::run_on(other, std::move(work));
      co_await rt::sleep(0ms);
    }));
    tasks.back().abort();
  }
  testutil::eventually([&] { return ended.load() >= kTasks; });
  EXPECT_EQ(ended.load(), kTasks);
}

TEST(Runtime, AsyncMutexSerialisesAcrossWaits) {
  auto max_inside = block_on([]() -> rt::awaitable<int> {
    auto mu = std::make_shared<rt::AsyncMutex>();
    auto inside = std::make_shared<std::atomic<int>>(0);
    auto peak = std::make_shared<std::atomic<int>>(0);
    std::function<rt::awaitable<void>(std::size_t)> each = [=](std::size_t) -> rt::awaitable<void> {
      auto g = co_await mu->lock();
      int now = ++*inside;
      *peak = std::max(peak->load(), now);
      co_await rt::sleep(5ms);
      --*inside;
    };
    co_await rt::for_each_bounded(8, 8, each);
    co_return peak->load();
  }());
  EXPECT_EQ(max_inside, 1);
}

TEST(Runtime, BoundedConcurrency) {
  auto r = block_on([]() -> rt::awaitable<std::pair<int, int>> {
    auto running = std::make_shared<std::atomic<int>>(0);
    auto peak = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<std::atomic<int>>(0);
    std::function<rt::awaitable<void>(std::size_t)> each = [=](std::size_t) -> rt::awaitable<void> {
      int now = ++*running;
      int p = peak->load();
      while (now > p && !peak->compare_exchange_weak(p, now)) {}
      co_await rt::sleep(5ms);
      --*running;
      ++*done;
    };
    co_await rt::for_each_bounded(20, 3, each);
    co_return std::pair{peak->load(), done->load()};
  }());
  EXPECT_LE(r.first, 3);
  EXPECT_EQ(r.second, 20);
}

TEST(Runtime, BoundedShutdownLeavesStuckThreadsBehindAndKeepsRunning) {
  // One worker and one blocking-pool thread held past the grace period, as a transfer to a
  // server that never answers holds them at exit.
  rt::start();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  hold_a_thread(rt::io(), gate);
  hold_a_thread(rt::blocking_pool(), gate);

  EXPECT_FALSE(rt::shutdown(200ms));  // reaching this line at all is the point: the held threads wait for the gate
  EXPECT_FALSE(rt::running());

  // The abandoned threads end on their own later; the runtime starts again meanwhile.
  release.set_value();
  EXPECT_EQ(block_on([]() -> rt::awaitable<int> {
              auto seven = [] { return 7; };
              co_return co_await rt::blocking(seven);
            }()),
            7);
}

TEST(Runtime, AHandlerLeftRunningAtShutdownDoesNotStopTheRestartedContextWhenItEnds) {
  // A worker abandoned at shutdown finishes its handler while the next start is under way:
  // after the context's restart, as start() does first. Its end must not stop the context.
  rt::start();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto left = hold_a_thread(rt::io(), gate);
  EXPECT_FALSE(rt::shutdown(100ms));

  rt::io().restart();
  release.set_value();
  left.wait();
  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(rt::io().stopped()) << "the abandoned handler's end stopped the context";
    std::this_thread::sleep_for(10ms);
  }
  // And the context still runs what is posted to it: the abandoned worker serves it.
  auto ran = std::make_shared<std::promise<void>>();
  rt::asio::post(rt::io(), [ran] { ran->set_value(); });
  EXPECT_EQ(ran->get_future().wait_for(5s), std::future_status::ready);
}
