#include "mbo/book.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <type_traits>

#include "core/log.hpp"

namespace lode::mbo {

namespace {

// The key of a price that price_held() admits.
inline std::int64_t held_key(double price) {
  const double x = price * kKeyScale;
  // Half away from zero without a call into libm (std::round is one on plain x86-64, a large
  // share of a book update): truncate, then look at the fraction, which is exact.
  auto whole = static_cast<std::int64_t>(x);
  const double frac = x - static_cast<double>(whole);
  // Only values under 2^52 have a fraction, so the step never overflows. Branch-free: prices
  // a few ulps either side of a whole key would make a branch guess wrong half the time.
  return whole + static_cast<std::int64_t>(frac >= 0.5) - static_cast<std::int64_t>(frac <= -0.5);
}

}  // namespace

std::int64_t price_key(double price) {
  // 2^63 is exact as a double; anything at or past it saturates. One test for every real price.
  if (!price_held(price)) [[unlikely]] {
    const double x = price * kKeyScale;
    if (std::isnan(x)) return 0;
    return x > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return held_key(price);
}

// Ids of other lengths: a decimal id of at most 19 digits without a leading zero maps one-to-one
// to an integer; anything else ("007", letters, 20 digits) stays text.
bool detail::numeric_id_slow(const char* p, std::size_t n, std::uint64_t& out) {
  if (n == 0 || n > 19 || (p[0] == '0' && n > 1)) return false;
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (std::uint64_t eight; i + 8 <= n; i += 8) {
    if (!eight_digits(p + i, eight)) return false;
    v = v * 100000000 + eight;
  }
  for (; i < n; ++i) {
    char c = p[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = v;
  return true;
}

OrderKey order_key(std::string_view id) {
  std::uint64_t n;
  if (numeric_id(id, n)) return OrderKey{true, n, {}};
  return OrderKey{false, 0, id};
}

void OrderTable::erase(std::size_t i) {
  // Later entries of the same run move back while their home does not lie after the hole, so
  // every entry stays reachable from its home without a tombstone.
  for (std::size_t j = next(i);; j = next(j)) {
    const Entry& e = slots_[j];
    if (e.id == kFree) break;
    if (after(home(e.id), j) >= after(i, j)) {
      slots_[i] = e;
      i = j;
    }
  }
  slots_[i].id = kFree;
  --count_;
}

void OrderTable::grow() {
  std::vector<Entry> old = std::move(slots_);
  const std::size_t size = std::max(old.size() + old.size() / 8, kMinSize);
  slots_.assign(size, Entry{kFree, {}});
  for (const Entry& e : old)
    if (e.id != kFree) slots_[locate(e.id)] = e;
}

void Ladder::set_slot(std::size_t i, double total) {
  slots_[i] = total;
  ++count_;
  if (count_ == 1 || better(i, best_)) best_ = i;
}

void Ladder::clear_slot(std::size_t i) {
  slots_[i] = 0;
  --count_;
  if (count_ == 0 || i != best_) return;
  // The next best is the nearest level on the worse side; one exists since count_ > 0.
  std::size_t k = i;
  if (ascending_) {
    do --k;
    while (slots_[k] == 0);
  } else {
    do ++k;
    while (slots_[k] == 0);
  }
  best_ = k;
}

void Ladder::make_room(std::int64_t key) {
  using i128 = __int128;
  constexpr i128 kLow = std::numeric_limits<std::int64_t>::min();
  constexpr i128 kHigh = std::numeric_limits<std::int64_t>::max();
  auto g = static_cast<std::uint64_t>(step_);
  i128 lo = key, hi = key;
  if (count_ > 0) {
    i128 d = static_cast<i128>(key) - origin_;
    g = std::gcd(g, static_cast<std::uint64_t>(d < 0 ? -d : d));
    // The outermost levels; the grid is laid out again around them and the new key, so a
    // market that drifts never leaves the grid growing over prices nobody rests at any more.
    std::size_t first = 0, last = slots_.size() - 1;
    while (slots_[first] == 0) ++first;
    while (slots_[last] == 0) --last;
    lo = std::min<i128>(lo, slot_key(first));
    hi = std::max<i128>(hi, slot_key(last));
  }
  i128 span = hi - lo;
  if (span > kHigh) return to_sparse();
  std::size_t needed = g == 0 ? 1 : static_cast<std::size_t>(std::min<i128>(span / g, kMaxSlots)) + 1;
  if (needed > kMaxSlots) return to_sparse();
  // Room on both sides, so a new level past the edge seldom lays the grid out again.
  std::size_t pad_lo = 0, pad_hi = 0;
  if (g != 0) {
    std::size_t pad = std::min(needed / 2 + 16, (kMaxSlots - needed) / 2);
    pad_lo = static_cast<std::size_t>(std::min<i128>(pad, (lo - kLow) / g));
    pad_hi = static_cast<std::size_t>(std::min<i128>(pad, (kHigh - hi) / g));
    // Every slot's distance from the origin must fit in 64 bits.
    if (static_cast<i128>(needed - 1 + pad_lo + pad_hi) * g > kHigh) pad_lo = pad_hi = 0;
  }
  auto origin = static_cast<std::int64_t>(lo - static_cast<i128>(pad_lo) * g);
  std::vector<double> grid(needed + pad_lo + pad_hi, 0.0);
  std::size_t best = 0;
  for (std::size_t j = 0; j < slots_.size(); ++j) {
    if (slots_[j] == 0) continue;
    auto i = static_cast<std::size_t>((static_cast<i128>(slot_key(j)) - origin) / g);
    grid[i] = slots_[j];
    if (j == best_) best = i;
  }
  origin_ = origin;
  step_ = static_cast<std::int64_t>(g);
  inv_step_ = g == 0 ? 0.0 : 1.0 / static_cast<double>(g);
  slots_ = std::move(grid);
  best_ = best;
}

void Ladder::to_sparse() {
  sparse_.clear();
  sparse_.reserve(count_);
  // Best last: bids ascending, asks descending.
  for (std::size_t n = 0; n < slots_.size(); ++n) {
    std::size_t j = ascending_ ? n : slots_.size() - 1 - n;
    if (slots_[j] != 0) sparse_.push_back(Level{slot_key(j), slots_[j]});
  }
  slots_ = {};
  dense_ = false;
}

std::size_t Ladder::add_slow(std::int64_t key, double delta, std::size_t hint) {
  if (!dense_) {
    sparse_add(key, delta);
    return kNone;
  }
  std::size_t i = on_slot(hint, key) ? hint : slot(key);
  if (i == kNone || slots_[i] == 0) {
    if (delta <= kEmptyLevel) return i;  // 0 + delta would be removed at once
    if (i == kNone) {
      make_room(key);
      if (!dense_) {
        sparse_add(key, delta);
        return kNone;
      }
      i = slot(key);
    }
    set_slot(i, delta);
    return i;
  }
  double total = slots_[i] + delta;
  if (total <= kEmptyLevel) {
    clear_slot(i);
  } else {
    slots_[i] = total;
  }
  return i;
}

std::size_t Ladder::replace(std::int64_t key, double old_size, double new_size, std::size_t hint) {
  std::size_t i = !dense_ ? kNone : on_slot(hint, key) ? hint : slot(key);
  if (i == kNone || slots_[i] == 0) {
    add(key, -old_size, i);
    return add(key, new_size, i);
  }
  double total = slots_[i] - old_size;
  if (total <= kEmptyLevel) total = 0;  // the level went; the new size starts it again from 0
  total += new_size;
  if (total <= kEmptyLevel) {
    clear_slot(i);
  } else {
    slots_[i] = total;
  }
  return i;
}

Level Ladder::best() const {
  if (!dense_) return sparse_.back();
  return Level{slot_key(best_), slots_[best_]};
}

double Ladder::at(std::int64_t key) const {
  if (!dense_) {
    std::size_t i = position(key);
    return i < sparse_.size() && sparse_[i].key == key ? sparse_[i].size : 0.0;
  }
  std::size_t i = slot(key);
  return i == kNone ? 0.0 : slots_[i];
}

void Ladder::best_n(std::size_t n, std::vector<std::pair<double, double>>& out) const {
  std::size_t count = std::min(n, count_);
  out.clear();
  out.reserve(count);
  if (!dense_) {
    for (std::size_t j = 0; j < count; ++j) {
      const Level& l = sparse_[sparse_.size() - 1 - j];
      out.emplace_back(key_price(l.key), l.size);
    }
    return;
  }
  for (std::size_t i = best_; out.size() < count; i = ascending_ ? i - 1 : i + 1) {
    if (slots_[i] != 0) out.emplace_back(key_price(slot_key(i)), slots_[i]);
  }
}

std::size_t Ladder::position(std::int64_t key) const {
  auto it = ascending_ ? std::lower_bound(sparse_.begin(), sparse_.end(), key,
                                          [](const Level& l, std::int64_t k) { return l.key < k; })
                       : std::lower_bound(sparse_.begin(), sparse_.end(), key,
                                          [](const Level& l, std::int64_t k) { return l.key > k; });
  return static_cast<std::size_t>(it - sparse_.begin());
}

void Ladder::sparse_add(std::int64_t key, double delta) {
  // Most updates land at the touch: look there before searching.
  std::size_t i;
  if (!sparse_.empty() && sparse_.back().key == key) {
    i = sparse_.size() - 1;
  } else {
    i = position(key);
    if (i == sparse_.size() || sparse_[i].key != key) {
      if (delta <= kEmptyLevel) return;  // 0 + delta would be removed at once
      sparse_.insert(sparse_.begin() + static_cast<std::ptrdiff_t>(i), Level{key, delta});
      ++count_;
      return;
    }
  }
  sparse_[i].size += delta;
  if (sparse_[i].size <= kEmptyLevel) {
    sparse_.erase(sparse_.begin() + static_cast<std::ptrdiff_t>(i));
    // Emptied: the next levels start a grid again.
    if (--count_ == 0) dense_ = true;
  }
}

namespace {

template <class Map>
[[gnu::noinline]] void grow_text(Map& map) {
  map.reserve(std::max<std::size_t>(map.size() * 2, 64));
}

}  // namespace

template <class Id>
void MboBook::refuse(const Id& id, double price, std::int32_t size) {
  ++refused_;
  log::debug("mbo", "order {} skipped: size {} at price {}", id, size, price);
}

// Taking a known order out needs no price, so a size of 0 removes it whatever price came with
// it; for an order the book does not know, the impossible price is all the entry says.
void MboBook::forget(std::uint64_t id, double price) {
  const std::size_t i = numeric_.locate(id);
  if (numeric_[i].id == OrderTable::kFree) return refuse(id, price, 0);
  remove_number(id);
}

void MboBook::forget(std::string_view id, double price) {
  if (!text_.contains(id)) return refuse(id, price, 0);
  remove(OrderKey{false, 0, id});
}

Resting MboBook::rest(std::int64_t key, Side side, std::int32_t size) {
  const double qty = static_cast<double>(size);
  return Resting{key, static_cast<std::uint32_t>(size), slot_hint(ladder(side).add(key, qty)), side == Side::Ask};
}

bool MboBook::change_known(Resting& o, std::int64_t key, Side side, std::int32_t size) {
  if (size > 0 && o.side() == side && o.key == key) {  // the same level
    o.slot = slot_hint(ladder(side).replace(key, o.size, size, hint_of(o)));
    o.size = static_cast<std::uint32_t>(size);
    return true;
  }
  take_out(o);
  if (size == 0) return false;
  o = rest(key, side, size);
  return true;
}

void MboBook::remove_number(std::uint64_t id) {
  const std::size_t i = numeric_.locate(id);
  if (numeric_[i].id == OrderTable::kFree) return;
  const Resting o = numeric_[i].order;
  numeric_.erase(i);
  take_out(o);
}

void MboBook::remove(const OrderKey& id) {
  if (id.numeric) return remove_number(id.number);
  auto it = text_.find(id.text);
  if (it == text_.end()) return;
  const Resting o = it->second;
  text_.erase(it);
  take_out(o);
}

// No order has a negative size, nor rests at a price with no key: such an entry is malformed.
// Taken from the level at a previous price, a negative size would even add a size no order
// backs; a NaN price would rest at 0, under the bids, and pull the mid down with it.
void MboBook::change_number(std::uint64_t id, double price, Side side, std::int32_t size,
                            std::optional<double> prev_price) {
  if (size < 0 || !price_held(price)) [[unlikely]]
    return size == 0 ? forget(id, price) : refuse(id, price, size);
  const std::int64_t key = held_key(price);
  // One look-up whether the order is known or new: a new one takes the free entry it ends on.
  if (size > 0) numeric_.make_room();
  const std::size_t i = numeric_.locate(id);
  OrderTable::Entry& e = numeric_[i];
  if (e.id != OrderTable::kFree) {
    if (!change_known(e.order, key, side, size)) numeric_.erase(i);
    return;
  }
  if (prev_price) [[unlikely]] {
    // An order we never saw rest, moved from a price we did see: the level there still
    // carries it, at (we assume) the size it has now.
    if (!price_held(*prev_price)) return refuse(id, *prev_price, size);
    ladder(side).add(held_key(*prev_price), -static_cast<double>(size));
  }
  if (size == 0) return;
  numeric_.occupy(i, id);
  e.order = rest(key, side, size);
}

void MboBook::change(const OrderKey& id, double price, Side side, std::int32_t size, std::optional<double> prev_price) {
  if (id.numeric) return change_number(id.number, price, side, size, prev_price);
  if (size < 0 || !price_held(price)) [[unlikely]]
    return size == 0 ? forget(id.text, price) : refuse(id.text, price, size);
  const std::int64_t key = held_key(price);
  // Text ids are looked up by view first, so a known one costs no string.
  if (auto it = text_.find(id.text); it != text_.end()) {
    if (!change_known(it->second, key, side, size)) text_.erase(it);
    return;
  }
  if (prev_price) {
    if (!price_held(*prev_price)) return refuse(id.text, *prev_price, size);
    ladder(side).add(held_key(*prev_price), -static_cast<double>(size));
  }
  if (size == 0) return;
  // Orders come and go by the thousand. At the map's own limit of 7/8 full, that churn keeps
  // setting off a rehash of every order (the map's guard against probe chains drifting long);
  // kept at most 3/5 full, it seldom does.
  if (text_.size() * 5 >= text_.bucket_count() * 3) [[unlikely]]
    grow_text(text_);
  text_.emplace(std::string(id.text), rest(key, side, size));
}

std::optional<Order> MboBook::order(std::string_view id) const {
  auto view = [](const Resting& r) { return Order{r.key, static_cast<double>(r.size), r.side()}; };
  std::uint64_t n;
  if (numeric_id(id, n)) {
    const std::size_t i = numeric_.locate(n);
    if (numeric_[i].id == OrderTable::kFree) return std::nullopt;
    return view(numeric_[i].order);
  }
  auto it = text_.find(id);
  if (it != text_.end()) return view(it->second);
  return std::nullopt;
}

std::optional<LevelsSnapshot> levels_snapshot(const MboBook& book, std::size_t n) {
  if (book.bids().empty() || book.asks().empty()) return std::nullopt;
  LevelsSnapshot s;
  book.bids().best_n(n, s.bids);
  book.asks().best_n(n, s.asks);
  s.mid = (static_cast<double>(book.bids().best().key) + static_cast<double>(book.asks().best().key)) * 0.5 / kKeyScale;
  return s;
}

}  // namespace lode::mbo
