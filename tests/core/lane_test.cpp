// Lanes: a bounded queue that refuses rather than waits, and a wait that ends at its limit
// on the process clock, skipping a job nobody waits for any more unless it is kept.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/busy_pool.hpp"
#include "core/clock.hpp"
#include "core/lane.hpp"
#include "fakes/run.hpp"
#include "testutil.hpp"

namespace {

using namespace lode;
using namespace std::chrono_literals;

TEST(Lane, AFullQueueRefusesAndAJobGivenUpIsSkippedUnlessKept) {
  rt::Lane lane("test lane", 1, 2);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<bool> holding{false};
  ASSERT_TRUE(lane.try_post([&] {
    holding = true;
    open.wait();
  }));
  ASSERT_TRUE(testutil::eventually([&] { return holding.load(); }));
  // The lane's thread is held: one job may wait beside the answer below, then no more.
  ASSERT_TRUE(lane.try_post([] {}));
  std::atomic<bool> ran{false};
  // The wait reads the clock once its job is queued.
  auto frozen = clock::mono();
  std::atomic<int> looks{0};
  clock::testing::set_mono([&] {
    ++looks;
    return frozen;
  });
  auto answer = fakes::start(rt::on_lane(
      lane,
      [&] {
        ran = true;
        return 7;
      },
      10s));
  ASSERT_TRUE(testutil::eventually([&] { return looks.load() > 0; }));
  EXPECT_FALSE(lane.try_post([] {}));
  auto refused = fakes::run(rt::on_lane(
      lane, [] { return 8; }, 10s));
  EXPECT_EQ(refused, std::nullopt);
  // The limit passes on the process clock while the job still waits for the thread.
  clock::testing::advance(10s);
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(answer.get(), std::nullopt);
  // Kept work is queued past the full queue, and given up on the same way.
  EXPECT_FALSE(lane.try_post([] {}));
  looks = 0;
  std::atomic<bool> kept_ran{false};
  auto kept = fakes::start(rt::on_lane(
      lane,
      [&] {
        kept_ran = true;
        return 9;
      },
      10s, rt::Unwaited::Kept));
  ASSERT_TRUE(testutil::eventually([&] { return looks.load() > 0; }));
  clock::testing::advance(10s);
  ASSERT_EQ(kept.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(kept.get(), std::nullopt);
  gate.set_value();
  std::atomic<bool> after{false};
  ASSERT_TRUE(testutil::eventually([&] { return lane.try_post([&] { after = true; }); }));
  ASSERT_TRUE(testutil::eventually([&] { return after.load(); }));
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(kept_ran.load());
  clock::testing::reset();
}

// The shared blocking pool held whole: a lane's work is answered all the same.
TEST(Lane, ABusyBlockingPoolHoldsNoLane) {
  testutil::BusyBlockingPool busy;
  rt::Lane lane("test lane", 1, 4);
  EXPECT_EQ(fakes::run(rt::on_lane(
                lane, [] { return 42; }, 60s)),
            std::optional<int>(42));
}

}  // namespace
