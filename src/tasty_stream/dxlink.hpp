#pragma once
// The DXLink market-data protocol as the three tastytrade connections speak it: the
// messages we send, the field lists the server may reorder, and the COMPACT rows of
// FEED_DATA turned into the interface's records. No I/O here: the connections feed frames
// in and send what these functions build.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "market/candle.hpp"

namespace lode::tasty_stream {

// std::map-backed on purpose: DXLink messages go out with their members in ascending
// name order, which the server's side of the tests compares byte for byte.
using Json = nlohmann::json;

inline constexpr int kLiveChannel = 3;
inline constexpr int kHistoryChannel = 5;
inline constexpr int kOptionsChannel = 7;

// One message as the text of one WebSocket text frame: compact, members sorted.
std::string msg(const Json& v);

Json setup_msg();
Json auth_msg(std::string_view token);
Json keepalive_msg();
Json channel_request_msg(int channel);
// The live stream's FEED_SETUP: Trade, Quote and Candle fields, aggregated over 0.1 s.
Json live_feed_setup_msg();
// The history connection's FEED_SETUP: Candle fields only, aggregation period 60.
Json history_feed_setup_msg();
// {"add":entries,"channel":c,"reset":true,"type":"FEED_SUBSCRIPTION"}.
Json feed_subscription_msg(int channel, const Json& entries);

// The one-minute candle symbol of a streamer symbol.
std::string candle_symbol(std::string_view streamer);

// A value read as a number: a JSON number, or a text's decimal reading (NaN and Infinity
// texts give non-finite values); anything else, missing included, gives 0.
double numf(const Json* v);

// Event type -> the ordered field names its rows carry.
using FieldLists = std::map<std::string, std::vector<std::string>, std::less<>>;
// The accepted-fields table: what FEED_SETUP asks for and what rows carry until the
// server's FEED_CONFIG says otherwise.
FieldLists live_fields();
std::vector<std::string> history_candle_fields();
// Replaces, per event type named in `eventFields`, that type's list by the text elements
// of the server's list; types the server does not name keep theirs.
void apply_feed_config(FieldLists& lists, const Json& event_fields);

// Event payloads.
struct TradeTick {
  std::string symbol;
  double price = 0;
  double size = 0;
  std::int64_t time = 0;
  std::optional<std::string> side;
  bool operator==(const TradeTick&) const = default;
};
struct QuoteTick {
  std::string symbol;
  double bid = 0;
  double ask = 0;
  double bid_size = 0;
  double ask_size = 0;
  bool operator==(const QuoteTick&) const = default;
};
struct CandleBar {
  std::string symbol;
  market::Candle candle;
  bool operator==(const CandleBar&) const = default;
};
nlohmann::ordered_json to_json(const TradeTick& t);
nlohmann::ordered_json to_json(const QuoteTick& q);
nlohmann::ordered_json to_json(const CandleBar& c);
// The same payloads written straight to compact JSON text (numbers in their shortest
// round-trip form, non-finite as null): one event per row makes the tree the main cost.
void append_json(std::string& out, const TradeTick& t);
void append_json(std::string& out, const QuoteTick& q);
void append_json(std::string& out, const CandleBar& c);

// Streamer symbol (or candle symbol) -> the interface's symbol.
using SymbolMap = std::map<std::string, std::string, std::less<>>;

// What one FEED_DATA message of the live stream yields, in row order per kind.
struct Decoded {
  std::vector<TradeTick> trades;
  std::vector<QuoteTick> quotes;
  std::vector<CandleBar> candles;
  // Rows of a Candle message longer than one row (the burst after a subscription); 0 else.
  std::size_t candle_batch = 0;
  void clear() {
    trades.clear();
    quotes.clear();
    candles.clear();
    candle_batch = 0;
  }
};

// Decodes the `data` member of a live FEED_DATA. Malformed input is skipped, never an
// error; non-finite prices never come out (see the .cpp). `now_s` stands in for trades
// without a time.
void decode_feed_data(const Json& data, const FieldLists& fields, const SymbolMap& trade_map,
                      const SymbolMap& candle_map, std::int64_t now_s, Decoded& out);

// Milliseconds to whole seconds, rounded toward zero and saturating at the int64 limits.
std::int64_t ms_to_s(double ms);

// History window: hours below 1 count as 1, above 8,760 (a year) as 8,760.
std::int64_t clamp_history_hours(std::int64_t hours);
// `fromTime` of a history request: (now − hours) in milliseconds, hours clamped as above.
std::int64_t history_from_time(std::int64_t now_s, std::int64_t hours);

// Collects the rows of one history FEED_DATA into `bars`, keyed by bar time; a later row
// of the same time replaces the earlier one.
void collect_history(const Json& data, const std::vector<std::string>& fields,
                     std::map<std::int64_t, market::Candle>& bars);

// The live stream's reconnect wait: back to 500 ms after a connection that lasted 30 s or
// more, otherwise twice the previous wait, at most 15 s.
std::int64_t next_wait_ms(std::int64_t previous_ms, std::int64_t lasted_ms);

}  // namespace lode::tasty_stream
