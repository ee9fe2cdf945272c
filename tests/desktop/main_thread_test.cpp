// Work handed to the GTK main thread runs there and nowhere else, whether or not the loop is
// running at the time: before the loop starts and after it ends (a restart's shut-down) a
// command's answer or an event delivery from a runtime thread must wait, not touch WebKit
// from that thread.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "desktop/main_thread.hpp"

namespace lode::desktop {
namespace {

// Dispatches whatever the default context has ready, as the loop would.
void run_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {}
}

TEST(MainThread, WorkFromAnotherThreadWaitsForTheMainThreadWhileNoLoopRuns) {
  run_pending();
  const auto main_id = std::this_thread::get_id();
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::thread other([&] {
    on_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  other.join();
  // Nothing runs the default context now, so the other thread could have taken it.
  EXPECT_FALSE(ran.load()) << "ran on the thread that handed it over";
  run_pending();
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(ran_on, main_id);
}

TEST(MainThread, WorkOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  on_main([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(MainThread, WorkFromAnotherThreadRunsInTheLoopInTheOrderHandedOver) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::vector<int> order;
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) on_main([&order, i] { order.push_back(i); });
    on_main([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  other.join();
  g_main_loop_unref(loop);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

// Records the thread its destructor ran on.
struct Owned {
  std::atomic<bool>* gone;
  std::thread::id* gone_on;
  ~Owned() {
    *gone_on = std::this_thread::get_id();
    *gone = true;
  }
};

TEST(MainThread, AnObjectLetGoLastOnAnotherThreadIsDestroyedOnTheMainThread) {
  run_pending();
  std::atomic<bool> gone{false};
  std::thread::id gone_on;
  auto p = main_thread_owned(new Owned{&gone, &gone_on});
  // The other thread holds the last reference, as a command's task does once the loop has
  // already sent the answer.
  std::thread other([q = std::move(p)]() mutable { q.reset(); });
  other.join();
  EXPECT_FALSE(gone.load()) << "destroyed on the thread that let it go";
  run_pending();
  EXPECT_TRUE(gone.load());
  EXPECT_EQ(gone_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace lode::desktop
