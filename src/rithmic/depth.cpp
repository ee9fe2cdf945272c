#include "rithmic/depth.hpp"

#include <algorithm>
#include <optional>

namespace lode::rithmic {

void apply_depth_events(mbo::MboBook& book, const rti::DepthByOrder& msg) {
  // The repeated fields are read through their arrays: the per-element accessors of the string
  // field are calls into the protobuf library, a large share of the cost of a small update.
  const auto& ids = msg.exchange_order_id();
  const int n = ids.size();
  const int* update = msg.update_type().data();
  const int n_update = msg.update_type_size();
  const int* kind = msg.transaction_type().data();
  const double* price = msg.depth_price().data();
  const int n_priced = std::min(msg.depth_price_size(), msg.transaction_type_size());
  const int* size = msg.depth_size().data();
  const int n_size = msg.depth_size_size();
  const bool* prev_flag = msg.prev_depth_price_flag().data();
  const double* prev_price = msg.prev_depth_price().data();
  const int n_prev = std::min(msg.prev_depth_price_flag_size(), msg.prev_depth_price_size());
  // Each id is a string of its own on the heap and each field an array of its own: ask for all
  // of them at once, so their cache misses overlap instead of coming one after another.
  auto it = ids.begin();
  auto lines = [](const void* p, std::size_t bytes) {
    for (std::size_t o = 0; o < bytes; o += 64) __builtin_prefetch(static_cast<const char*>(p) + o);
  };
  lines(update, sizeof(int) * static_cast<std::size_t>(n_update));
  lines(kind, sizeof(int) * static_cast<std::size_t>(n_priced));
  lines(price, sizeof(double) * static_cast<std::size_t>(n_priced));
  lines(size, sizeof(int) * static_cast<std::size_t>(n_size));
  lines(prev_flag, static_cast<std::size_t>(n_prev));
  lines(prev_price, sizeof(double) * static_cast<std::size_t>(n_prev));
  constexpr int kAhead = 16;
  for (int i = 0; i < n && i < kAhead; ++i) __builtin_prefetch(&it[i]);
  for (int i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&it[i + kAhead]);
    const std::string& id = it[i];
    if (i < n_update && update[i] == 3) {
      book.remove(id);
      continue;
    }
    if (i >= n_priced) continue;
    mbo::Side side = kind[i] == 1 ? mbo::Side::Bid : mbo::Side::Ask;
    double qty = i < n_size ? static_cast<double>(size[i]) : 0.0;
    std::optional<double> prev;
    if (i < n_prev && prev_flag[i]) prev = prev_price[i];
    book.change(id, price[i], side, qty, prev);
  }
}

}  // namespace lode::rithmic
