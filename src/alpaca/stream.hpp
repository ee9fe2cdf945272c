#pragma once
// Alpaca's live trades of one stock over the market-data WebSocket (IEX feed): one task,
// replaced by each start, reconnecting with back-off until stopped. Trades are sent at
// most once per 40 ms; the ones held back are carried into the next tick (summed size,
// high and low), so the live bar loses no volume and no extreme.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "alpaca/alpaca.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include <nlohmann/json.hpp>
#include "platform/shell.hpp"

namespace lode::alpaca {

using Json = nlohmann::ordered_json;

inline constexpr const char* kTradeEvent = "alpaca-trade";
inline constexpr const char* kStreamEvent = "alpaca-stream";

// One trade as read from a frame.
struct Trade {
  std::string symbol;
  double price = 0;
  double size = 0;
  std::int64_t time = 0;
};

// A tick to send, with the extremes of the trades it carries.
struct TradeTick {
  std::string symbol;
  double price = 0;
  double size = 0;
  std::int64_t time = 0;
  double high = 0;
  double low = 0;
};
Json to_json(const TradeTick& t);

// The 40 ms rule of one connection, with carrying.
class TradeThrottle {
 public:
  static constexpr std::chrono::milliseconds kGap{40};
  // What to send for one accepted trade arriving at `now` (none, one or two ticks).
  std::vector<TradeTick> on_trade(const Trade& t, clock::Mono now);

 private:
  std::optional<clock::Mono> last_sent_;
  std::optional<TradeTick> carry_;  // price and time of the last carried trade
};

// One trade element of a frame, checked: nullopt to skip it.
std::optional<Trade> read_trade(const Json& element);

// The authenticate and subscribe texts, compact, keys in Alpaca's order.
std::string auth_message(const Pair& pair);
std::string subscribe_message(const std::string& ticker);

// One connection: ends with success when the service closes the link.
rt::awaitable<lode::Status> run_stream(Shell& shell, Pair pair, std::string ticker);

// Replaces the running stream with one for `symbol` ("stock:TICKER"); any other prefix
// leaves it alone; no pair for the current mode stops it and starts none.
void start_stream(Shell& shell, const std::string& symbol);
bool stream_running();

namespace testing {
// Back-off waits divided by this (1: real time), for tests of the reconnect rule.
void set_backoff_scale(unsigned scale);
}  // namespace testing

}  // namespace lode::alpaca
