#pragma once
// The options stream of tastytrade: one DXLink connection on channel 7 for the option
// chain on screen (quotes, greeks, open interest of the options; quote and last trade of
// the underlying), kept up by one task and batched into one frame per data message.
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "tasty_stream/dxlink.hpp"

namespace lode::tasty_options {

using DxJson = tasty_stream::Json;

// The event types and fields the options connection asks for.
tasty_stream::FieldLists option_fields();
DxJson options_feed_setup_msg();
// Per wanted symbol, in order: "." options get Quote, Greeks and Summary; anything else
// (the underlying) Quote and Trade.
DxJson subscription_entries(const std::vector<std::string>& symbols);

struct OptQuote {
  std::string symbol;
  double bid = 0, ask = 0;
  bool operator==(const OptQuote&) const = default;
};
struct OptGreeks {
  std::string symbol;
  double volatility = 0, delta = 0, gamma = 0, theta = 0, vega = 0, rho = 0;
  bool operator==(const OptGreeks&) const = default;
};
struct OptTrade {
  std::string symbol;
  double price = 0;
  bool operator==(const OptTrade&) const = default;
};
struct OptSummary {
  std::string symbol;
  double open_interest = 0;
  bool operator==(const OptSummary&) const = default;
};
struct OptFrame {
  std::vector<OptQuote> quotes;
  std::vector<OptGreeks> greeks;
  std::vector<OptTrade> trades;
  std::vector<OptSummary> summaries;
  bool empty() const { return quotes.empty() && greeks.empty() && trades.empty() && summaries.empty(); }
};

// The records of one FEED_DATA `data`; every number that comes out is finite.
void decode_frame(const DxJson& data, const tasty_stream::FieldLists& fields, OptFrame& out);
// The "tasty-opt-frame" payload.
nlohmann::ordered_json to_json(const OptFrame& f);

// The two commands' effects.
void stream(std::vector<std::string> symbols);
void stop();

rt::Notifier& wake();

namespace testing {
bool task_running();
std::optional<std::vector<std::string>> wanted();
}  // namespace testing

}  // namespace lode::tasty_options
