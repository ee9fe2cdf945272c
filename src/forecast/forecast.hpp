#pragma once
// The forecast service ("Kronos sidecar"): future candles for past ones, and its probe.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "market/candle.hpp"

namespace lode::forecast {

using market::Candle;

// POST {kronos_url}/forecast {candles, horizon}; the answer's `forecast` list, unchanged.
rt::awaitable<Result<std::vector<Candle>>> forecast(std::vector<Candle> candles, std::uint32_t horizon);
// GET {kronos_url}/health: one of six status texts; never fails.
rt::awaitable<std::string> probe();

// The answer body: an object with `forecast`, or a one-element array holding the list.
Result<std::vector<Candle>> read_forecast(std::string_view body);
// A base address with every trailing "/" removed.
std::string trim_base(std::string base);

}  // namespace lode::forecast
