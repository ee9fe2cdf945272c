#include "rithmic/depth.hpp"

#include <optional>

namespace lode::rithmic {

void apply_depth_events(mbo::MboBook& book, const rti::DepthByOrder& msg) {
  const int n = msg.exchange_order_id_size();
  // Each id is a string of its own on the heap: ask for the ones a few entries ahead while this
  // one is applied, so the book rarely waits on memory for them.
  constexpr int kAhead = 4;
  for (int i = 0; i < n && i < kAhead; ++i) __builtin_prefetch(&msg.exchange_order_id(i));
  for (int i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&msg.exchange_order_id(i + kAhead));
    const std::string& id = msg.exchange_order_id(i);
    if (i < msg.update_type_size() && msg.update_type(i) == 3) {
      book.remove(id);
      continue;
    }
    if (i >= msg.depth_price_size() || i >= msg.transaction_type_size()) continue;
    mbo::Side side = msg.transaction_type(i) == 1 ? mbo::Side::Bid : mbo::Side::Ask;
    double size = i < msg.depth_size_size() ? static_cast<double>(msg.depth_size(i)) : 0.0;
    std::optional<double> prev;
    if (i < msg.prev_depth_price_flag_size() && msg.prev_depth_price_flag(i) && i < msg.prev_depth_price_size())
      prev = msg.prev_depth_price(i);
    book.change(id, msg.depth_price(i), side, size, prev);
  }
}

}  // namespace lode::rithmic
