#pragma once
// An order-by-order book: every resting order by its exchange id, and the two price ladders
// they add up to. Prices are kept as integer keys (price × 100000) so levels are exact.
//
// Ladders are flat sorted vectors with the best level at the back: nearly all traffic is
// at or near the touch, where an insert or erase moves only a few entries, and the best
// price is one load. Order ids are usually decimal numbers; those are kept under a 64-bit
// integer (no string allocation, cheap hashing) and anything else under its text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lode::mbo {

enum class Side : std::uint8_t { Bid, Ask };

// round(price × 100000), half away from zero, saturating at the 64-bit range; NaN gives 0.
std::int64_t price_key(double price);
inline double key_price(std::int64_t key) { return static_cast<double>(key) / 100000.0; }

// A level whose total falls to this or below is removed.
inline constexpr double kEmptyLevel = 1e-9;

struct Order {
  std::int64_t key = 0;
  double size = 0;
  Side side = Side::Bid;
};

struct Level {
  std::int64_t key;
  double size;
};

// One side's levels, best last: bids ascending, asks descending.
class Ladder {
 public:
  explicit Ladder(bool ascending) : ascending_(ascending) {}
  // Adds `delta` (negative to take away) to the level at `key`, creating it at 0 when
  // missing, and removes it when its total is then at most kEmptyLevel.
  void add(std::int64_t key, double delta);
  std::size_t size() const { return levels_.size(); }
  bool empty() const { return levels_.empty(); }
  // The best level; the ladder must not be empty.
  const Level& best() const { return levels_.back(); }
  // The total at `key`, 0 when there is no such level.
  double at(std::int64_t key) const;
  // Best first, at most n levels.
  void best_n(std::size_t n, std::vector<std::pair<double, double>>& out) const;

 private:
  // Where `key` is or would be inserted in the ladder's order.
  std::size_t position(std::int64_t key) const;
  bool ascending_;
  std::vector<Level> levels_;
};

struct LevelsSnapshot {
  std::vector<std::pair<double, double>> bids;  // (price, size), best first
  std::vector<std::pair<double, double>> asks;
  double mid = 0;
};

class MboBook {
 public:
  MboBook() : bids_(true), asks_(false) {}

  // Removes the order and its contribution; an unknown id changes nothing.
  void remove(std::string_view id);
  // Adds or changes an order: its old contribution leaves its old level (or, for an id the
  // book does not know, `size` leaves the level at `prev_price` when one is given), then a
  // positive size rests at `price`; a size of 0 or less only forgets the order.
  void change(std::string_view id, double price, Side side, double size, std::optional<double> prev_price);

  const Ladder& bids() const { return bids_; }
  const Ladder& asks() const { return asks_; }
  std::size_t order_count() const { return numeric_.size() + text_.size(); }
  std::optional<Order> order(std::string_view id) const;

 private:
  Ladder& ladder(Side s) { return s == Side::Bid ? bids_ : asks_; }
  template <class Map, class K>
  void change_in(Map& map, const K& k, std::int64_t key, Side side, double size, std::optional<double> prev_price);

  std::unordered_map<std::uint64_t, Order> numeric_;
  std::unordered_map<std::string, Order> text_;
  Ladder bids_;
  Ladder asks_;
};

// Up to n levels a side, best first, and the mid; nothing while either side is empty.
std::optional<LevelsSnapshot> levels_snapshot(const MboBook& book, std::size_t n);

}  // namespace lode::mbo
