// The front-month directory against the fake gateway's ticker plant.
#include <gtest/gtest.h>

#include "fakes/run.hpp"
#include "rithmic/contract.hpp"
#include "rithmic/transport.hpp"
#include "rithmic/fixture.hpp"

namespace rithmic = lode::rithmic;
namespace rti = lode::rithmic::rti;

namespace {

using RithmicFrontMonth = rithmictest::Gateway;

// One ticker login serves all four roots in turn. Each case is judged by its answer and by how
// many front-month requests it added at the fake.
TEST_F(RithmicFrontMonth, AnswersBorrowingAndRefusals) {
  auto in =
      fakes::run(rithmic::login(*rithmic::gateway_url(), "Rithmic Test", "demo", "demo-pass", rti::Plant::Ticker));
  ASSERT_TRUE(in.ok()) << in.message();
  auto ws = in->ws;
  // The fake's record also holds the login and the earlier cases' requests, so this filters by
  // template and is only used as a before/after difference.
  auto count113 = [&] {
    int n = 0;
    for (const auto& m : gw.messages())
      if (m.template_id == rti::kRequestFrontMonthContract) ++n;
    return n;
  };
  // RTY costs two requests, its own refused one and NQ's, and the answer keeps RTY's root with
  // NQ's month. NQ still costs one afterwards, so the borrow leaves nothing behind that would
  // answer it here.
  struct Case {
    const char* root;
    std::optional<std::string> contract;
    const char* error_part;
    int requests;
  } cases[] = {
      {"ES", "ESZ5", "", 1},
      {"RTY", "RTYZ5", "", 2},  // no data, NQ's month borrowed
      {"CL", std::nullopt, "rithmic returned no front-month contract for CL: rp=[\"7\", \"no data\"]", 1},
      {"NQ", "NQZ5", "", 1},
  };
  for (const auto& c : cases) {
    int before = count113();
    auto r = fakes::run(rithmic::front_month_with_borrow(ws, c.root, "CME"));
    if (c.contract) {
      ASSERT_TRUE(r.ok()) << c.root << ": " << r.message();
      EXPECT_EQ(*r, *c.contract);
    } else {
      ASSERT_FALSE(r.ok()) << c.root;
      // The whole message is compared, not a part of it.
      EXPECT_EQ(r.message(), c.error_part);
    }
    EXPECT_EQ(count113() - before, c.requests) << c.root;
  }
  // Runs over every request of the test, so the one made for the borrowed month must name the
  // exchange too.
  for (const auto& m : gw.messages())
    if (m.template_id == rti::kRequestFrontMonthContract) {
      EXPECT_NE(m.json.find("\"exchange\":\"CME\""), std::string::npos) << m.json;
    }
  fakes::run(rithmic::logout(ws));
}

}  // namespace
