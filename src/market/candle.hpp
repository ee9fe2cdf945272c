#pragma once
// The bar records every history source answers with, and their JSON forms.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace lode::market {

using Json = nlohmann::ordered_json;

// One bar. `time` is the bar's start in Unix seconds (UTC).
struct Candle {
  std::int64_t time = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  bool operator==(const Candle&) const = default;
};

// One minute of order flow: buyer- minus seller-initiated quantity.
struct DeltaBar {
  std::int64_t time = 0;
  double delta = 0;
  bool operator==(const DeltaBar&) const = default;
};

// {"time","open","high","low","close","volume"} in that order; a non-finite number is null.
Json to_json(const Candle& c);
Json to_json(const DeltaBar& d);
Json to_json(const std::vector<Candle>& list);
Json to_json(const std::vector<DeltaBar>& list);
// The same answer written straight to compact JSON text, numbers in their shortest
// round-trip form ("2" where the tree's writer gives "2.0"); for answers large enough
// that building a tree first costs more than the text itself.
void append_json(std::string& out, const Candle& c);
std::string json_text(const std::vector<Candle>& list);

// Reads a list of bars from an already parsed value (a command argument): each element
// an object with the six keys or a six-element array in the same order.
Result<std::vector<Candle>> candles_from_json(const Json& v);
// Reads a list of bars from response bytes; a key given twice in an object fails.
Result<std::vector<Candle>> candles_from_bytes(std::string_view bytes);

}  // namespace lode::market
