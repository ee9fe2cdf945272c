/*
 * Checks the rules for order inputs and the question put to the user before a live order. Each
 * Case row goes through validate_order_inputs and names the message it wants, or an empty string
 * for a pass; rows that break several rules pin which one is reported. The size bounds are also
 * tested directly through check_order_bounds, with several prices at once. The confirmation runs
 * as a coroutine on a local io_context, against a fake shell that records the question and gives a
 * preset answer.
 */
#include "app/order_helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "market/order_check.hpp"
#include "platform/shell.hpp"

namespace lode {
namespace {

namespace asio = boost::asio;
// NaN compares false with everything, so a test such as qty <= 0 alone would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
  const char* side;
  const char* type;
  double qty;
  std::optional<double> limit;
  const char* want;  // empty: passes
};

// GoogleTest finds this by argument lookup and shows a failing row as, say, buy/limit/1/none.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.side << "/" << c.type << "/" << c.qty << "/" << (c.limit ? std::to_string(*c.limit) : "none");
}

class ValidateOrderInputs : public ::testing::TestWithParam<Case> {};

// The order is side, type, quantity, limit price: "Buy" with "stop" and quantity 0 breaks three
// rules and reports only the side.
TEST_P(ValidateOrderInputs, ChecksInOrder) {
  const auto& c = GetParam();
  auto s = app::validate_order_inputs(c.side, c.type, c.qty, c.limit);
  if (*c.want == '\0') {
    EXPECT_TRUE(s.ok()) << s.message();
  } else {
    EXPECT_EQ(s.message(), c.want);
  }
}

// The upper bounds are inclusive: 1e9 passes and 1000000000.5 does not. A market order accepts a
// price of -5, yet 1e300 or infinity is still refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateOrderInputs,
    ::testing::Values(
        Case{"buy", "market", 1, std::nullopt, ""}, Case{"sell", "limit", 0.5, 10.25, ""},
        Case{"buy", "market", 1, -5.0, ""},  // a market order never looks at the price
        Case{"buy", "limit", std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::denorm_min(), ""},
        Case{"Buy", "market", 1, std::nullopt, "invalid side"}, Case{"", "market", 1, std::nullopt, "invalid side"},
        Case{"Buy", "stop", 0, std::nullopt, "invalid side"},
        Case{"buy", "stop", 1, std::nullopt, "invalid order type"},
        Case{"buy", "Market", 1, std::nullopt, "invalid order type"},
        Case{"buy", "stop", kNaN, std::nullopt, "invalid order type"},
        Case{"buy", "market", 0, std::nullopt, "invalid quantity"},
        Case{"buy", "market", -0.0, std::nullopt, "invalid quantity"},
        Case{"sell", "limit", -1, std::nullopt, "invalid quantity"},
        Case{"sell", "limit", kNaN, -1.0, "invalid quantity"},
        Case{"buy", "market", kInf, std::nullopt, "invalid quantity"},
        Case{"buy", "limit", 1, std::nullopt, "invalid limit price"},
        Case{"buy", "limit", 1, 0.0, "invalid limit price"}, Case{"buy", "limit", 1, -2.0, "invalid limit price"},
        Case{"buy", "limit", 1, kNaN, "invalid limit price"}, Case{"buy", "limit", 1, kInf, "invalid limit price"},
        // The paper engine's bounds hold for every broker: 1e308 must never go out as "1e+308".
        Case{"buy", "limit", 1e9, 1e9, ""},
        Case{"buy", "market", 1e308, std::nullopt,
             "Quantity 1e+308 is more than the largest order quantity, 1,000,000,000."},
        Case{"sell", "limit", 1000000000.5, 5.0,
             "Quantity 1000000000.5 is more than the largest order quantity, 1,000,000,000."},
        Case{"buy", "limit", 1, 1e10, "Price 10000000000 is more than the largest order price, 1,000,000,000."},
        Case{"buy", "market", 1, 1e300, "Price 1e+300 is more than the largest order price, 1,000,000,000."},
        Case{"buy", "market", 1, kInf, "invalid price"}));

// An absent price is skipped without ending the search, and a good first price does not hide a bad
// second one.
TEST(CheckOrderBounds, EveryPriceGivenIsLookedAt) {
  EXPECT_TRUE(market::check_order_bounds(2, {std::nullopt, 5.0}).ok());
  EXPECT_EQ(market::check_order_bounds(2, {5.0, 2e9}).message(),
            "Price 2000000000 is more than the largest order price, 1,000,000,000.");
  EXPECT_EQ(market::check_order_bounds(2, {std::nullopt, kNaN}).message(), "invalid price");
  EXPECT_EQ(market::check_order_bounds(-kInf).message(), "invalid quantity");
}

class AnsweringShell : public Shell {
 public:
  explicit AnsweringShell(bool answer) : answer_(answer) {}
  void emit(std::string_view, const Json&) override {}
  // Records the question, then answers without suspending, so nothing else has to complete it.
  rt::awaitable<bool> confirm(std::string title, std::string message) override {
    asked.emplace_back(std::move(title), std::move(message));
    co_return answer_;
  }
  Status open_url(const std::string&) override { return {}; }
  Status reveal(const std::filesystem::path&, bool) override { return {}; }
  void exit(int) override {}
  void restart() override {}
  std::vector<std::pair<std::string, std::string>> asked;

 private:
  bool answer_;
};

// The shell is installed before the coroutine runs and removed before it goes out of scope at the
// end of each pass.
TEST(ConfirmLive, AnswersTheShellsChoice) {
  for (bool answer : {true, false}) {
    AnsweringShell sh(answer);
    set_shell(&sh);
    asio::io_context io;
    auto f = asio::co_spawn(io, app::confirm_live("Live order", "Buy 1 ES?"), asio::use_future);
    // Runs the coroutine to its end on this thread; without it the get below would wait forever.
    io.run();
    EXPECT_EQ(f.get(), answer);
    // Stops here if nothing was asked, since the next line reads the first entry.
    ASSERT_EQ(sh.asked.size(), 1u);
    EXPECT_EQ(sh.asked[0], std::make_pair(std::string("Live order"), std::string("Buy 1 ES?")));
    set_shell(nullptr);
  }
}

}  // namespace
}  // namespace lode
