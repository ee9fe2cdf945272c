#pragma once
// Kraken order books in memory: price ticks, the book of one pair or product, the records
// the "kraken-book" and "kraken-trade" events carry, and the spot feed's version 2 frames
// read with each number's received text kept for Kraken's book checksum.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lode::kraken {

using Json = nlohmann::ordered_json;

// Prices are held as ticks of 10^-scale: rounded half away from zero, saturated to the
// 64-bit range, not-a-number as 0. A book starts at 5 decimals and takes on as many more as
// the venue's prices carry (SHIB/USD at 0.00001234 needs 8), so two prices the venue tells
// apart never share a level.
inline constexpr int kBaseScale = 5;
inline constexpr int kMaxScale = 12;
double pow10(int scale);
std::int64_t to_tick(double price, int scale = kBaseScale);
inline double tick_price(std::int64_t tick, int scale = kBaseScale) { return static_cast<double>(tick) / pow10(scale); }
// The decimals of the shortest text that reads back as `price` (0.00001234: 8), at most
// kMaxScale.
int decimals_of(double price);

// One level: its size (always above 0) and, for spot version 2 books, the price and
// quantity texts as Kraken sent them (the checksum is computed over those).
struct Level {
  double size = 0;
  std::string price_text;
  std::string qty_text;
};
using Side = std::map<std::int64_t, Level>;  // ascending by tick

struct Book {
  Side bids;               // best bid: the last entry
  Side asks;               // best ask: the first entry
  int scale = kBaseScale;  // decimals of a tick; only grows

  // One level change: "buy" goes to the bids, any other side text to the asks; a
  // quantity above 0 sets the size, anything else removes the tick.
  void apply(std::string_view side, double price, double qty);
  // The tick of a price, after widening the scale when the price is finer than a tick.
  std::int64_t tick_of(double price);
  double price_of(std::int64_t tick) const { return tick_price(tick, scale); }
  // Rewrites every level in ticks of 10^-scale (never narrower; as wide as the prices fit).
  void widen(int to);
  void clear() {
    bids.clear();
    asks.clear();
  }
};

struct BookLevel {
  double price = 0;
  double size = 0;
};

struct BookSnapshot {
  std::string product;
  double last = 0;
  std::vector<BookLevel> bids;  // best first
  std::vector<BookLevel> asks;  // best first
  std::optional<std::vector<BookLevel>> heat_bids;
  std::optional<std::vector<BookLevel>> heat_asks;
};

struct KrakenTrade {
  std::string product;
  double price = 0;
  double qty = 0;
  std::string side;
  std::int64_t time = 0;
};

Json to_json(const BookSnapshot& s);  // heat keys left out when absent
Json to_json(const KrakenTrade& t);

// Nothing when a side is empty; else the 200 best levels a side and the mid.
std::optional<BookSnapshot> snapshot(const Book& book, const std::string& product);
// The first n entries of a side, from the highest tick down when `descending`; prices in
// ticks of 10^-scale.
std::vector<BookLevel> top_levels(const Side& side, std::size_t n, bool descending, int scale = kBaseScale);
std::vector<BookLevel> top_levels(const std::map<std::int64_t, double>& side, std::size_t n, bool descending,
                                  int scale = kBaseScale);

// The process's slot for the spot book matching the charted perpetual.
struct SpotBookSlot {
  std::mutex mu;
  std::optional<Book> book;
};
SpotBookSlot& spot_book();

// Heat lists of a perpetual's snapshot: its whole book plus the matching spot book, summed
// per tick, 400 levels a side. Leaves the snapshot alone while the spot slot is empty.
void densify_snapshot(BookSnapshot& snap, const Book& perpetual);

// Bucketed heat lists of a spot session's snapshot (about 400 buckets over the whole book).
void spot_heat(BookSnapshot& snap, const Book& book);

// One element of a version 2 "trade" message's data; nothing when it is refused.
std::optional<KrakenTrade> parse_trade(const Json& trade, const std::string& product);
std::vector<KrakenTrade> trades_from(const Json& data, const std::string& product);

// ---- spot version 2 book frames ----------------------------------------------------------

struct V2Level {
  bool has_price = false;  // a JSON number
  bool has_qty = false;
  double price = 0;
  double qty = 0;
  std::string price_text;
  std::string qty_text;
};

struct V2Entry {
  std::vector<V2Level> bids;
  std::vector<V2Level> asks;
  std::optional<std::uint32_t> checksum;
};

// What a received text frame holds, read in one pass. `json_ok` is false for text that is
// not JSON; `has_data` when "data" is an array (book entries are read only for "book").
struct V2Frame {
  bool json_ok = false;
  std::optional<std::string> channel;
  std::optional<std::string> type;
  bool has_data = false;
  std::vector<V2Entry> data;
};
V2Frame parse_v2_frame(std::string_view text);

// Applies one data element in array order: bids first, then asks; levels without a price
// above 0 are skipped. Keeps each level's received texts.
void apply_v2_levels(Book& book, const V2Entry& entry);

// Kraken's subscribed depth: after each data element a side keeps its best 1000 levels.
inline constexpr std::size_t kSpotDepth = 1000;
void truncate_book(Book& book, std::size_t depth = kSpotDepth);

// Kraken's book checksum: CRC32 over the 10 best asks (low to high) then the 10 best bids
// (high to low), each price and quantity text without "." and without leading zeros.
std::uint32_t book_checksum(const Book& book);
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0);
// Whether a price text carries more decimals than `scale` (finer than the book's tick:
// such levels could merge, so its checksum could not be trusted).
bool finer_than(std::string_view price_text, int scale);

}  // namespace lode::kraken
