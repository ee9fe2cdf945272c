#pragma once
// The order-flow delta from the Databento historical trades: buyer- minus
// seller-initiated volume per minute.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "databento/dbn.hpp"
#include "market/candle.hpp"

namespace lode::databento {

inline constexpr std::chrono::seconds kDeltaGap{1'200};

// Folds trade records into one signed sum per minute as they stream in.
class DeltaFold {
 public:
  // A record that is not a trade fails with the decoder's text.
  Status add(const dbn::RecordRef& r);
  void add_trade(std::uint64_t ts_event, std::uint32_t size, char side);
  std::vector<market::DeltaBar> bars() const;
  std::size_t minutes() const { return sums_.size(); }

 private:
  std::map<std::int64_t, double> sums_;
  // Trades come mostly in time order: the minute of the previous one is kept at hand.
  std::int64_t last_minute_ = INT64_MIN;
  double* last_sum_ = nullptr;
};

// Buyer- minus seller-initiated volume per minute, the last 20 minutes before now left out.
rt::awaitable<Result<std::vector<market::DeltaBar>>> fetch_delta(std::string symbol, UtcTime start, UtcTime end);

}  // namespace lode::databento
