#pragma once
// Ticker and history plant messages as the interface and the charts see them: the
// "rithmic-trade", "rithmic-quote" and "rithmic-book" payloads, and replayed bars.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "market/candle.hpp"
#include "mbo/book.hpp"
#include "rithmic/rti.hpp"

namespace lode::rithmic {

// Each payload is compact JSON with its keys in a fixed order; a non-finite number is null.
// `symbol` is the one the session was started with, never the contract.
// A LastTrade without `trade_price` gives nothing; `now_s` stands in for a missing time.
std::optional<std::string> trade_payload(const rti::LastTrade& m, std::string_view symbol, std::int64_t now_s);
// A BestBidOffer without both prices gives nothing.
std::optional<std::string> quote_payload(const rti::BestBidOffer& m, std::string_view symbol);
// A snapshot with its mid as `last`.
std::string book_payload(const mbo::LevelsSnapshot& s, std::string_view symbol);

// A ResponseTimeBarReplay with marker and all four prices becomes a bar; otherwise nothing.
std::optional<market::Candle> bar_of(const rti::ResponseTimeBarReplay& m);

}  // namespace lode::rithmic
