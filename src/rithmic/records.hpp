#pragma once
// The order plant's notifications (351, 352) as "rithmic-order" records and the PnL
// plant's position updates (450) as "rithmic-position" records, each compact JSON with
// its keys in a fixed order, absent and non-finite values as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rithmic/rti.hpp"
#include "rithmic/state.hpp"

namespace lode::rithmic {

struct OrderRecord {
  std::string basket_id;
  std::string status;
  std::string source;  // "rithmic" (351) or "exchange" (352)
  // {"basketId","status","symbol","side","qty","filled","price","source","priceType","triggerPrice","snapshot","userTag"}
  std::string json;
};
// Nothing for a frame that does not decode, lacks basket_id, or has no status (nor its
// stand-in: completion_reason for 351, report_type for 352).
std::optional<OrderRecord> order_update(std::int32_t template_id, std::string_view bytes);

// open_position_pnl as a number: an optional sign, digits with an optional fraction and
// exponent, or inf, infinity, nan in any case; no blanks. Anything else is 0.
double pnl_value(std::string_view text);
// {"symbol","qty","avg","pnl","live","fillBuyQty","fillSellQty","at"}, the fill totals and the
// figure's time (ms since the epoch) null when absent; nothing when the symbol is absent or empty.
std::optional<std::string> position_update(const rti::InstrumentPnLPositionUpdate& m);

// RequestPnLPositionUpdates (400) subscribing to the account's positions.
std::string pnl_request(const OrderCtx& ctx);
// RequestPnLPositionSnapshot (402): the account's positions as they stand, each sent back
// as an InstrumentPnLPositionUpdate.
std::string pnl_snapshot_request(const OrderCtx& ctx);

}  // namespace lode::rithmic
