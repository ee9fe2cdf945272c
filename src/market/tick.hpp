#pragma once
// One trade as a live source hands it to the windows, and its JSON form.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lode::market {

using Json = nlohmann::ordered_json;

// `symbol` is the text the window asked for (the source keeps it alive); `time` is Unix
// seconds of the trade.
struct TradeTick {
  std::string_view symbol;
  double price = 0;
  double size = 0;
  std::int64_t time = 0;
};

// {"symbol","price","size","time"} in that order.
Json to_json(const TradeTick& t);

}  // namespace lode::market
