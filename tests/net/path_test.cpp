// A path segment made of outside text stays one segment of the path it was meant for.
#include "net/path.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PathSegment, RefusesSegmentsThatNameAnotherPathAndEncodesTheRest) {
  struct Case {
    const char* raw;
    const char* want;  // the segment, or the refusal
    bool ok;
  };
  for (Case c : {Case{"", "invalid order id: empty", false}, Case{".", "invalid order id: \".\"", false},
                 Case{"..", "invalid order id: \"..\"", false}, Case{"...", "...", true},
                 Case{"../positions", "..%2Fpositions", true}, Case{"a b?c#d", "a%20b%3Fc%23d", true},
                 Case{"BRK.B", "BRK.B", true}, Case{"%2E", "%252E", true}}) {
    auto got = lode::net::path_segment(c.raw, "order id");
    EXPECT_EQ(got.ok(), c.ok) << c.raw;
    EXPECT_EQ(got.ok() ? *got : got.message(), c.want) << c.raw;
  }
}

}  // namespace
