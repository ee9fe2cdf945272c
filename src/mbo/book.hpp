#pragma once
// An order-by-order book: every resting order by its exchange id, and the two price ladders
// they add up to. Prices are kept as integer keys, counts of a billionth, so levels are exact:
// every listed contract's tick (ES 0.25, ZN 1/64, ZT 1/128, 6J 0.0000005) is a whole number of
// billionths, so distinct ticks never share a key and the ladder's step is the tick itself.
//
// Ladders are dense grids: once a few prices have been seen, the distance between slots is the
// instrument's tick, so a level is found by one subtraction and one division, and creating or
// removing one moves nothing. Order ids are usually decimal numbers; those are kept under a
// 64-bit integer in a table of their own (no string, cheap hashing, 24 bytes an order) and
// anything else under its text.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

namespace lode::mbo {

enum class Side : std::uint8_t { Bid, Ask };

// Billionths of a price unit in one key.
inline constexpr double kKeyScale = 1e9;
// round(price × 1e9), half away from zero, saturating at the 64-bit range; NaN gives 0.
std::int64_t price_key(double price);
// True when the price has a key of its own: a finite price whose key does not saturate. The
// book takes no other (a NaN would rest at 0, an infinity or 1e12 at the end of the range).
inline bool price_held(double price) { return std::fabs(price * kKeyScale) < 9223372036854775808.0; }
// The double nearest the key's exact decimal value.
inline double key_price(std::int64_t key) { return static_cast<double>(key) / kKeyScale; }

// A level whose total falls to this or below is removed.
inline constexpr double kEmptyLevel = 1e-9;

// One resting order as the book shows it.
struct Order {
  std::int64_t key = 0;
  double size = 0;
  Side side = Side::Bid;
};

// An order id as the book keys it: a decimal number of at most 19 digits without a leading
// zero as that number, anything else ("007", letters, 20 digits) as its text, so distinct ids
// never collide.
struct OrderKey {
  bool numeric = false;
  std::uint64_t number = 0;
  std::string_view text;
};

namespace detail {
// Eight ASCII digits as a number, or false when any of them is not a digit: all eight at once
// in one 64-bit word (the first character is the most significant digit).
inline bool eight_digits(const char* p, std::uint64_t& out) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  // Every byte is 0x30..0x39: its high nibble is 3, and adding 6 does not carry out of it.
  if ((((v & 0xF0F0F0F0F0F0F0F0ull) | (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4))) !=
      0x3333333333333333ull)
    return false;
  v -= 0x3030303030303030ull;
  v = (v * 10) + (v >> 8);  // pairs of digits
  out = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
        32;
  return true;
}
bool numeric_id_slow(const char* p, std::size_t n, std::uint64_t& out);
}  // namespace detail

// The number a decimal id maps to one-to-one, or false for an id kept as text. In line: the
// frame reader calls it for every id. Exchange ids are mostly 9 to 16 digits: the last eight
// are read as one word, the first n - 8 moved to the top of a word whose lower bytes are '0'.
inline bool numeric_id(std::string_view id, std::uint64_t& out) {
  static_assert(std::endian::native == std::endian::little);
  const std::size_t n = id.size();
  const char* p = id.data();
  if (n > 8 && n <= 16) [[likely]] {
    std::uint64_t head_word, head, tail;
    std::memcpy(&head_word, p, 8);
    const unsigned pad = static_cast<unsigned>(16 - n) * 8;  // bits of '0' under the head
    if (pad) head_word = (head_word << pad) | (0x3030303030303030ull >> (64 - pad));
    // A leading zero makes it text ("007" and "7" are two orders).
    if (p[0] == '0' || !detail::eight_digits(reinterpret_cast<const char*>(&head_word), head) ||
        !detail::eight_digits(p + n - 8, tail))
      return false;
    out = head * 100000000 + tail;
    return true;
  }
  return detail::numeric_id_slow(p, n, out);
}

OrderKey order_key(std::string_view id);

struct Level {
  std::int64_t key;
  double size;
};

// One side's levels. Slot i of the grid holds the total at origin + i × step, 0 where there is
// no level (a stored total is always above kEmptyLevel). The step is the greatest common divisor
// of the distances between the keys seen, so every key falls on a slot. Keys that would need a
// grid of more than kMaxSlots slots (a stray far price on a fine grid) turn the ladder into a
// sorted list of levels until it empties again.
class Ladder {
 public:
  static constexpr std::size_t kMaxSlots = std::size_t{1} << 16;

  explicit Ladder(bool ascending) : ascending_(ascending) {}
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Adds `delta` (negative to take away) to the level at `key`, creating it at 0 when
  // missing, and removes it when its total is then at most kEmptyLevel. `hint` is where the
  // level may sit (used only when it does); returns the slot used, kNone while not dense.
  std::size_t add(std::int64_t key, double delta, std::size_t hint = kNone) {
    // Inline for the common case, a level that is there and stays: the rest is out of line.
    if (dense_) {
      std::size_t i = on_slot(hint, key) ? hint : slot(key);
      if (i != kNone && slots_[i] != 0 && slots_[i] + delta > kEmptyLevel) {
        slots_[i] += delta;
        return i;
      }
    }
    return add_slow(key, delta, hint);
  }
  // Takes `old_size` from the level at `key`, then adds `new_size` there: the same as two
  // add() calls (the level may go in between), with one look-up.
  std::size_t replace(std::int64_t key, double old_size, double new_size, std::size_t hint = kNone);
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // True while the levels sit on the grid (false once a stray price made it a sorted list).
  bool dense() const { return dense_; }
  // The best level; the ladder must not be empty.
  Level best() const;
  // The total at `key`, 0 when there is no such level.
  double at(std::int64_t key) const;
  // Best first, at most n levels.
  void best_n(std::size_t n, std::vector<std::pair<double, double>>& out) const;

 private:
  std::size_t add_slow(std::int64_t key, double delta, std::size_t hint);
  bool on_slot(std::size_t i, std::int64_t key) const { return i < slots_.size() && slot_key(i) == key; }
  // The slot of `key`, or kNone when the grid has none. Inline: every update asks it.
  std::size_t slot(std::int64_t key) const {
    std::int64_t d;
    if (__builtin_sub_overflow(key, origin_, &d) || d < 0) return kNone;
    // A multiply by the reciprocal in place of a division; the product check makes it exact.
    // d / step is below 2^63, so the conversion is defined; a step of 0 (one key seen so far)
    // has a reciprocal of 0 and so finds slot 0 for that key alone, and an empty grid none.
    auto i = static_cast<std::size_t>(static_cast<double>(d) * inv_step_ + 0.5);
    if (i >= slots_.size() || static_cast<std::int64_t>(i) * step_ != d) return kNone;
    return i;
  }
  std::int64_t slot_key(std::size_t i) const { return origin_ + static_cast<std::int64_t>(i) * step_; }
  bool better(std::size_t i, std::size_t j) const { return ascending_ ? i > j : i < j; }
  // Lays the grid out again so that `key` has a slot (or turns the ladder sparse).
  void make_room(std::int64_t key);
  void set_slot(std::size_t i, double total);
  void clear_slot(std::size_t i);
  void to_sparse();

  // The sorted form: best last (bids ascending, asks descending).
  std::size_t position(std::int64_t key) const;
  void sparse_add(std::int64_t key, double delta);

  bool ascending_;
  bool dense_ = true;
  std::int64_t origin_ = 0;
  std::int64_t step_ = 0;  // 0 until two distinct keys were seen
  double inv_step_ = 0;
  std::vector<double> slots_;
  std::size_t best_ = 0;  // the best slot while dense and not empty
  std::size_t count_ = 0;
  std::vector<Level> sparse_;
};

struct LevelsSnapshot {
  std::vector<std::pair<double, double>> bids;  // (price, size), best first
  std::vector<std::pair<double, double>> asks;
  double mid = 0;
};

// An order as the book keeps it: 16 bytes. The size is a count of contracts; the slot is where
// its level last sat in the ladder's grid, a hint that spares finding it again on a cancel or
// fill, checked against the key before use (the grid may have moved).
struct Resting {
  std::int64_t key;
  std::uint32_t size;
  std::uint32_t slot : 31;
  std::uint32_t ask : 1;
  Side side() const { return ask ? Side::Ask : Side::Bid; }
};
inline constexpr std::uint32_t kNoSlot = (1u << 31) - 1;

// Orders under decimal ids: open addressing with linear probing over one flat array of
// 24-byte entries, the id beside its order, so a look-up reads one line. The largest 64-bit
// value marks a free entry (no decimal id of 19 digits reaches it). A removal shifts the entries
// after it back into place, so churn leaves no tombstones and never sets off a rehash.
//
// The cost of a probe run climbs steeply with the fill, so the fill is kept in a narrow band:
// the table grows by an eighth at 11/20 full (to about 0.49), never by doubling, and its size is
// any whole number, the home entry found by scaling the hash into it. Doubling at 3/4 left the
// fill anywhere from 0.37 to 0.75, and an add and a remove cost twice as much at the top of that
// range as at the bottom; in the band they cost about the same at every size, for 45-50 bytes
// an order. A growing book rehashes more often (eight entries moved for each added, over its
// growth), which a book of steady size never pays.
class OrderTable {
 public:
  static constexpr std::uint64_t kFree = UINT64_MAX;
  struct Entry {
    std::uint64_t id;
    Resting order;
  };

  OrderTable() : slots_(kMinSize, Entry{kFree, {}}) {}
  std::size_t size() const { return count_; }
  // The index of the entry holding `id`, or of the free entry where it would go.
  std::size_t locate(std::uint64_t id) const {
    for (std::size_t i = home(id);; i = next(i)) {
      const std::uint64_t at = slots_[i].id;
      if (at == id || at == kFree) return i;
    }
  }
  Entry& operator[](std::size_t i) { return slots_[i]; }
  const Entry& operator[](std::size_t i) const { return slots_[i]; }
  void prefetch(std::uint64_t id) const { __builtin_prefetch(&slots_[home(id)]); }
  // Room for one more entry; entries found before this may move.
  void make_room() {
    if ((count_ + 1) * 20 > slots_.size() * 11) [[unlikely]]
      grow();
  }
  // Takes the free entry at `i` (from locate, after make_room) for `id`.
  void occupy(std::size_t i, std::uint64_t id) {
    slots_[i].id = id;
    ++count_;
  }
  void erase(std::size_t i);

 private:
  static constexpr std::size_t kMinSize = 8;
  // Fibonacci hashing, then the product's top bits scaled to the table: ids the exchange hands
  // out in sequence spread evenly over it.
  std::size_t home(std::uint64_t id) const {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(id * 0x9E3779B97F4A7C15ull) * slots_.size()) >> 64);
  }
  std::size_t next(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
  // How far entry `j` lies past entry `i`, going round the end.
  std::size_t after(std::size_t i, std::size_t j) const { return j >= i ? j - i : j + slots_.size() - i; }
  void grow();

  std::vector<Entry> slots_;
  std::size_t count_ = 0;
};

class MboBook {
 public:
  MboBook() : bids_(true), asks_(false) {}

  // Removes the order and its contribution; an unknown id changes nothing.
  void remove(const OrderKey& id);
  void remove(std::string_view id) { remove(order_key(id)); }
  // The same for an id already read as its decimal number, the key order_key gives it.
  void remove_number(std::uint64_t id);
  // Adds or changes an order: its old contribution leaves its old level (or, for an id the
  // book does not know, `size` leaves the level at `prev_price` when one is given), then a
  // positive size rests at `price`; a size of 0 only forgets the order, whatever its price. An
  // entry that is malformed changes nothing and is counted in refused() (a debug line says so):
  // a negative size, or a price with no key of its own (not finite, or past the keys' range), as
  // the price or as the previous price the entry would use, unless it is a size of 0 for a known
  // order.
  void change(const OrderKey& id, double price, Side side, std::int32_t size, std::optional<double> prev_price);
  void change_number(std::uint64_t id, double price, Side side, std::int32_t size, std::optional<double> prev_price);
  void change(std::string_view id, double price, Side side, std::int32_t size, std::optional<double> prev_price) {
    change(order_key(id), price, side, size, prev_price);
  }
  // Starts fetching the memory an update of this order will touch.
  void prefetch_number(std::uint64_t id) const { numeric_.prefetch(id); }

  const Ladder& bids() const { return bids_; }
  const Ladder& asks() const { return asks_; }
  std::size_t order_count() const { return numeric_.size() + text_.size(); }
  std::optional<Order> order(std::string_view id) const;
  // Entries skipped as malformed since the book was made.
  std::uint64_t refused() const { return refused_; }

 private:
  // Text ids are looked up by view, so a look-up allocates nothing.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return boost::hash<std::string_view>()(s); }
  };

  Ladder& ladder(Side s) { return s == Side::Bid ? bids_ : asks_; }
  static std::uint32_t slot_hint(std::size_t i) { return i < kNoSlot ? static_cast<std::uint32_t>(i) : kNoSlot; }
  static std::size_t hint_of(const Resting& o) { return o.slot == kNoSlot ? Ladder::kNone : o.slot; }
  // Takes the order's contribution out of its level.
  void take_out(const Resting& o) { ladder(o.side()).add(o.key, -static_cast<double>(o.size), hint_of(o)); }
  // Changes a known order; false when it is to be forgotten (size 0).
  bool change_known(Resting& o, std::int64_t key, Side side, std::int32_t size);
  // A size of 0 at an impossible price: takes a known order out, refuses the entry otherwise.
  [[gnu::cold, gnu::noinline]] void forget(std::uint64_t id, double price);
  [[gnu::cold, gnu::noinline]] void forget(std::string_view id, double price);
  template <class Id>
  [[gnu::cold, gnu::noinline]] void refuse(const Id& id, double price, std::int32_t size);
  // The order's new state once its old contribution is out: rests (when size > 0) at key.
  Resting rest(std::int64_t key, Side side, std::int32_t size);

  OrderTable numeric_;
  boost::unordered_flat_map<std::string, Resting, TextHash, std::equal_to<>> text_;
  Ladder bids_;
  Ladder asks_;
  std::uint64_t refused_ = 0;
};

// Up to n levels a side, best first, and the mid; nothing while either side is empty.
std::optional<LevelsSnapshot> levels_snapshot(const MboBook& book, std::size_t n);

}  // namespace lode::mbo
