#include "mbo/book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lode::mbo {

std::int64_t price_key(double price) {
  double x = std::round(price * 100000.0);  // std::round rounds half away from zero
  if (std::isnan(x)) return 0;
  // 2^63 is exact as a double; anything at or past it saturates.
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

namespace {

// A decimal id of at most 19 digits without a leading zero maps one-to-one to an integer;
// anything else ("007", letters, 20 digits) stays text so distinct ids never collide.
std::optional<std::uint64_t> numeric_id(std::string_view id) {
  if (id.empty() || id.size() > 19 || (id[0] == '0' && id.size() > 1)) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

std::size_t Ladder::position(std::int64_t key) const {
  auto it = ascending_ ? std::lower_bound(levels_.begin(), levels_.end(), key,
                                          [](const Level& l, std::int64_t k) { return l.key < k; })
                       : std::lower_bound(levels_.begin(), levels_.end(), key,
                                          [](const Level& l, std::int64_t k) { return l.key > k; });
  return static_cast<std::size_t>(it - levels_.begin());
}

void Ladder::add(std::int64_t key, double delta) {
  // Most updates land at the touch: look there before searching.
  std::size_t i;
  if (!levels_.empty() && levels_.back().key == key) {
    i = levels_.size() - 1;
  } else {
    i = position(key);
    if (i == levels_.size() || levels_[i].key != key) {
      if (delta <= kEmptyLevel) return;  // 0 + delta would be removed at once
      levels_.insert(levels_.begin() + static_cast<std::ptrdiff_t>(i), Level{key, delta});
      return;
    }
  }
  levels_[i].size += delta;
  if (levels_[i].size <= kEmptyLevel) levels_.erase(levels_.begin() + static_cast<std::ptrdiff_t>(i));
}

double Ladder::at(std::int64_t key) const {
  std::size_t i = position(key);
  return i < levels_.size() && levels_[i].key == key ? levels_[i].size : 0.0;
}

void Ladder::best_n(std::size_t n, std::vector<std::pair<double, double>>& out) const {
  std::size_t count = std::min(n, levels_.size());
  out.clear();
  out.reserve(count);
  for (std::size_t j = 0; j < count; ++j) {
    const Level& l = levels_[levels_.size() - 1 - j];
    out.emplace_back(key_price(l.key), l.size);
  }
}

void MboBook::remove(std::string_view id) {
  auto take = [&](auto& map, const auto& k) {
    auto it = map.find(k);
    if (it == map.end()) return;
    Order o = it->second;
    map.erase(it);
    ladder(o.side).add(o.key, -o.size);
  };
  if (auto n = numeric_id(id)) {
    take(numeric_, *n);
  } else {
    take(text_, std::string(id));
  }
}

template <class Map, class K>
void MboBook::change_in(Map& map, const K& k, std::int64_t key, Side side, double size,
                        std::optional<double> prev_price) {
  auto it = map.find(k);
  if (it != map.end()) {
    ladder(it->second.side).add(it->second.key, -it->second.size);
  } else if (prev_price) {
    // An order we never saw rest, moved from a price we did see: the level there still
    // carries it, at (we assume) the size it has now.
    ladder(side).add(price_key(*prev_price), -size);
  }
  if (size > 0) {
    Order o{key, size, side};
    if (it != map.end()) {
      it->second = o;
    } else {
      map.emplace(k, o);
    }
    ladder(side).add(key, size);
  } else if (it != map.end()) {
    map.erase(it);
  }
}

void MboBook::change(std::string_view id, double price, Side side, double size, std::optional<double> prev_price) {
  std::int64_t key = price_key(price);
  if (auto n = numeric_id(id)) {
    change_in(numeric_, *n, key, side, size, prev_price);
  } else {
    change_in(text_, std::string(id), key, side, size, prev_price);
  }
}

std::optional<Order> MboBook::order(std::string_view id) const {
  if (auto n = numeric_id(id)) {
    auto it = numeric_.find(*n);
    if (it != numeric_.end()) return it->second;
    return std::nullopt;
  }
  auto it = text_.find(std::string(id));
  if (it != text_.end()) return it->second;
  return std::nullopt;
}

std::optional<LevelsSnapshot> levels_snapshot(const MboBook& book, std::size_t n) {
  if (book.bids().empty() || book.asks().empty()) return std::nullopt;
  LevelsSnapshot s;
  book.bids().best_n(n, s.bids);
  book.asks().best_n(n, s.asks);
  s.mid = (static_cast<double>(book.bids().best().key) + static_cast<double>(book.asks().best().key)) * 0.5 / 100000.0;
  return s;
}

}  // namespace lode::mbo
