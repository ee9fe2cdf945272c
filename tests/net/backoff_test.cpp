/*
 * Feeds a Backoff the length of one attempt after another and checks the wait it gives back. One
 * Backoff lives through a whole row, so each expected wait depends on those before it.
 */
#include "net/backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using lode::net::Backoff;
using lode::net::Millis;

struct Case {
  const char* name;
  Millis start;
  std::vector<long> lasted_ms;  // how long each attempt lasted
  std::vector<long> waits_ms;   // the wait expected after each
};

// A short attempt doubles the remembered wait up to 15000: 8000 gives 15000, not 16000. One of
// 30000 ms goes back to the start value; 29999 still doubles.
TEST(Backoff, RememberedWaitTable) {
  const std::vector<Case> cases = {
      {"quick drops", Backoff::kStandardStart, {10, 10, 10, 10, 10, 10}, {1000, 2000, 4000, 8000, 15000, 15000}},
      {"databento quick drops", Backoff::kDatabentoStart, {0, 0, 0, 0, 0}, {2000, 4000, 8000, 15000, 15000}},
      {"held connection resets", Backoff::kStandardStart, {10, 10, 30000, 10}, {1000, 2000, 500, 1000}},
      {"just short of held", Backoff::kStandardStart, {29999, 29999}, {1000, 2000}},
      {"databento held at cap",
       Backoff::kDatabentoStart,
       {1, 1, 1, 1, 1, 60000, 1},
       {2000, 4000, 8000, 15000, 15000, 1000, 2000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Backoff b(c.start);
    EXPECT_EQ(b.current(), c.start);
    for (size_t i = 0; i < c.lasted_ms.size(); ++i) {
      EXPECT_EQ(b.next(Millis(c.lasted_ms[i])).count(), c.waits_ms[i]) << "attempt " << i;
      EXPECT_EQ(b.current().count(), c.waits_ms[i]);
    }
  }
}

}  // namespace
