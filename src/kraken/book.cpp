/*
 * Keeps order books as sorted maps from integer price ticks to levels, and turns them into
 * snapshots, heat lists and JSON. A price enters through Book::tick_of, which may first rewrite
 * the whole book in finer ticks, so a tick is good only until the next price comes in. Spot frames
 * go through parse_v2_frame into plain records, then apply_v2_levels puts them in the book
 * together with their number texts, which book_checksum later reads. Books carry no lock of their
 * own; the spot book shared across the process sits in a slot with a mutex, which densify_snapshot
 * holds while it reads.
 */
#include "kraken/book.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/clock.hpp"

namespace lode::kraken {

// Powers of ten up to 1e18 are exact in a double, so the table adds no rounding error. A scale
// outside 0 to 18 is clamped instead of reading past the array.
double pow10(int scale) {
  static constexpr double kPow[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  return kPow[std::clamp(scale, 0, 18)];
}

std::int64_t to_tick(double price, int scale) {
  if (std::isnan(price)) return 0;
  double v = std::round(price * pow10(scale));
  // The range is tested before the cast, because converting an out-of-range double to an integer
  // is undefined. The literal itself rounds up to 2^63, the first value that does not fit, hence
  // >= here.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

int decimals_of(double price) {
  if (!std::isfinite(price)) return 0;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, price);  // the shortest text that reads back
  std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
  int exp = 0;
  if (auto e = t.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view digits = t.substr(e + 1);
    // from_chars does not accept a leading plus sign, so it is dropped; a minus sign is read as
    // part of the number.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), exp);
    t = t.substr(0, e);
  }
  int frac = 0;
  if (auto dot = t.find('.'); dot != std::string_view::npos) frac = static_cast<int>(t.size() - dot - 1);
  return std::clamp(frac - exp, 0, kMaxScale);
}

namespace {

// Ticks stay below this, so that any tick of the book fits after rescaling.
constexpr double kTickRoom = 9.0e18;

// Only ever multiplies: a target scale that is not finer returns the tick as it is. The product is
// formed in 128 bits, so it can be compared with the 64-bit limits and saturated before it is
// narrowed.
std::int64_t scaled(std::int64_t tick, int from, int to) {
  if (to <= from) return tick;
  __int128 v = static_cast<__int128>(tick) * static_cast<__int128>(pow10(to - from));
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

double largest_tick(const Book& b) {
  double m = 0;
  for (const Side* s : {&b.bids, &b.asks}) {
    if (s->empty()) continue;
    // The maps are sorted, so the largest magnitude of a side must be at one of its two ends; the
    // levels between need no look.
    m = std::max(
        {m, std::fabs(static_cast<double>(s->begin()->first)), std::fabs(static_cast<double>(s->rbegin()->first))});
  }
  return m;
}

}  // namespace

void Book::widen(int to) {
  to = std::min(to, kMaxScale);
  // The target is lowered until the largest tick stays under kTickRoom. With a largest tick of
  // 1e13 at scale 5 and a target of 12, factors 1e7 and 1e6 are too big and 1e5 gives 1e18, so the
  // book stops at scale 10.
  const double big = largest_tick(*this);
  while (to > scale && big * pow10(to - scale) >= kTickRoom) --to;
  if (to <= scale) return;
  for (Side* s : {&bids, &asks}) {
    Side out;
    // Multiplying by a positive factor keeps the order and keeps ticks distinct, so each level can
    // be appended at the end of the new map. The number texts move along with the level.
    for (auto& [t, l] : *s) out.emplace_hint(out.end(), scaled(t, scale, to), std::move(l));
    *s = std::move(out);
  }
  // Set only after both sides are rewritten, since scaled() above still needs the old scale.
  scale = to;
}

std::int64_t Book::tick_of(double price) {
  if (scale < kMaxScale && std::isfinite(price)) {
    double v = price * pow10(scale);
    // Most prices sit on a tick already; only the others are looked at digit by digit.
    if (std::fabs(v - std::round(v)) > 1e-6) {
      // At scale 5 the price 0.00001234 gives v = 1.234, which is off the tick, and 8 decimals are
      // wanted. The count is then reduced if the price itself would not fit as a tick; widen
      // applies the same limit to the levels already held.
      int want = decimals_of(price);
      while (want > scale && std::fabs(price) * pow10(want) >= kTickRoom) --want;
      if (want > scale) widen(want);
    }
  }
  // Uses the scale as it stands now. If widening stopped short, the price is rounded to the
  // nearest tick of the scale that was reached.
  return to_tick(price, scale);
}

void Book::apply(std::string_view side, double price, double qty) {
  Side& s = side == "buy" ? bids : asks;
  // Must come before the map is touched, as it can replace the contents of both sides. The
  // reference s stays good because widen assigns into the same map objects.
  std::int64_t t = tick_of(price);
  if (qty > 0) {
    s[t].size = qty;
  } else {
    s.erase(t);
  }
}

namespace {

Json levels_json(const std::vector<BookLevel>& v) {
  Json a = Json::array();
  for (const auto& l : v) {
    Json o = Json::object();
    o["price"] = l.price;
    o["size"] = l.size;
    a.push_back(std::move(o));
  }
  return a;
}

// Shared by the two map types: size_of picks the size out of a Level or passes a plain double
// through. Fewer than n entries come back when the map is shorter.
template <class Map, class SizeOf>
std::vector<BookLevel> top_of(const Map& m, std::size_t n, bool descending, int scale, SizeOf size_of) {
  std::vector<BookLevel> out;
  out.reserve(std::min(n, m.size()));
  if (descending) {
    for (auto it = m.rbegin(); it != m.rend() && out.size() < n; ++it)
      out.push_back({tick_price(it->first, scale), size_of(it->second)});
  } else {
    for (auto it = m.begin(); it != m.end() && out.size() < n; ++it)
      out.push_back({tick_price(it->first, scale), size_of(it->second)});
  }
  return out;
}

}  // namespace

Json to_json(const BookSnapshot& s) {
  Json o = Json::object();
  o["product"] = s.product;
  o["last"] = s.last;
  o["bids"] = levels_json(s.bids);
  o["asks"] = levels_json(s.asks);
  if (s.heat_bids) o["heat_bids"] = levels_json(*s.heat_bids);
  if (s.heat_asks) o["heat_asks"] = levels_json(*s.heat_asks);
  return o;
}

Json to_json(const KrakenTrade& t) {
  Json o = Json::object();
  o["product"] = t.product;
  o["price"] = t.price;
  o["qty"] = t.qty;
  o["side"] = t.side;
  o["time"] = t.time;
  return o;
}

std::vector<BookLevel> top_levels(const Side& side, std::size_t n, bool descending, int scale) {
  return top_of(side, n, descending, scale, [](const Level& l) { return l.size; });
}

std::vector<BookLevel> top_levels(const std::map<std::int64_t, double>& side, std::size_t n, bool descending,
                                  int scale) {
  return top_of(side, n, descending, scale, [](double s) { return s; });
}

std::optional<BookSnapshot> snapshot(const Book& book, const std::string& product) {
  if (book.bids.empty() || book.asks.empty()) return std::nullopt;
  BookSnapshot s;
  s.product = product;
  s.bids = top_levels(book.bids, 200, true, book.scale);
  s.asks = top_levels(book.asks, 200, false, book.scale);
  double best_bid = static_cast<double>(book.bids.rbegin()->first);
  double best_ask = static_cast<double>(book.asks.begin()->first);
  // The midpoint is taken in ticks and converted once: at scale 5, ticks 10000000 and 10050000
  // average to 10025000, which is 100.25.
  s.last = (best_bid + best_ask) * 0.5 / pow10(book.scale);
  return s;
}

SpotBookSlot& spot_book() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& slot = *new SpotBookSlot();
  return slot;
}

void densify_snapshot(BookSnapshot& snap, const Book& perpetual) {
  auto& slot = spot_book();
  // Held until the function returns, because the merging below reads the slot's book in place.
  std::lock_guard lk(slot.mu);
  if (!slot.book || slot.book->bids.empty() || slot.book->asks.empty()) return;
  // The two books may count in ticks of different size: both are summed in the finer one.
  const int sc = std::max(perpetual.scale, slot.book->scale);
  const int own_scale = perpetual.scale, spot_scale = slot.book->scale;
  auto merged = [&](const Side& own, const Side& spot) {
    std::map<std::int64_t, double> m;
    for (const auto& [t, l] : own) m.emplace_hint(m.end(), scaled(t, own_scale, sc), l.size);
    // Adds to the perpetual's size where both books have the price. At scales 5 and 8, the
    // perpetual's 1.5 goes from tick 150000 to 150000000 and so meets the spot book's 1.5.
    for (const auto& [t, l] : spot) m[scaled(t, spot_scale, sc)] += l.size;
    return m;
  };
  snap.heat_bids = top_levels(merged(perpetual.bids, slot.book->bids), 400, true, sc);
  snap.heat_asks = top_levels(merged(perpetual.asks, slot.book->asks), 400, false, sc);
}

void spot_heat(BookSnapshot& snap, const Book& book) {
  if (book.bids.empty() || book.asks.empty()) return;
  std::int64_t lowest = book.bids.begin()->first;
  std::int64_t highest = std::prev(book.asks.end())->first;
  // Computed in 128 bits: a range over saturated ticks would overflow 64.
  __int128 range = static_cast<__int128>(highest) - lowest;
  // The range runs from the lowest bid to the highest ask. A range below 2, including a negative
  // one, counts as 1, so the width never reaches zero and the modulo below stays defined.
  __int128 r = range >= 2 ? range : 1;
  __int128 w = r / 400;
  if (w < 1) w = 1;
  if (w > std::numeric_limits<std::int64_t>::max()) w = std::numeric_limits<std::int64_t>::max();
  std::int64_t width = static_cast<std::int64_t>(w);
  auto bucketed = [width](const Side& side) {
    std::map<std::int64_t, double> m;
    // Each tick is moved to the lower edge of its bucket: a range of 100000 gives width 250, and
    // tick 100130 lands in 100000. Since the width is rounded down there can be more than 400
    // buckets, and the limit of 400 a side then drops those farthest from the best price.
    for (const auto& [t, l] : side) m[t - (t % width)] += l.size;
    return m;
  };
  snap.heat_bids = top_levels(bucketed(book.bids), 400, true, book.scale);
  snap.heat_asks = top_levels(bucketed(book.asks), 400, false, book.scale);
}

// ---- trades ----------------------------------------------------------------------------

std::optional<KrakenTrade> parse_trade(const Json& trade, const std::string& product) {
  if (!trade.is_object()) return std::nullopt;
  auto price = trade.find("price");
  if (price == trade.end() || !price->is_number()) return std::nullopt;
  auto qty = trade.find("qty");
  if (qty == trade.end() || !qty->is_number()) return std::nullopt;
  auto side = trade.find("side");
  if (side == trade.end() || !side->is_string()) return std::nullopt;
  double p = price->get<double>();
  double q = qty->get<double>();
  // Written as negated comparisons so that not-a-number is refused along with zero and negative
  // values.
  if (!(p > 0) || !(q > 0)) return std::nullopt;
  const auto& s = side->get_ref<const std::string&>();
  if (s != "buy" && s != "sell") return std::nullopt;
  std::int64_t time = 0;
  bool timed = false;
  auto ts = trade.find("timestamp");
  if (ts != trade.end() && ts->is_string()) {
    const auto& text = ts->get_ref<const std::string&>();
    // A date-time, not a bare date.
    if (text.find_first_of("Tt") != std::string::npos) {
      if (auto at = parse_time(text)) {
        time = std::chrono::floor<std::chrono::milliseconds>(*at).time_since_epoch().count();
        timed = true;
      }
    }
  }
  // A missing, date-only or unreadable timestamp does not refuse the trade; it gets the local
  // clock's time in milliseconds instead.
  if (!timed) time = clock::unix_millis();
  return KrakenTrade{product, p, q, s, time};
}

std::vector<KrakenTrade> trades_from(const Json& data, const std::string& product) {
  std::vector<KrakenTrade> out;
  if (!data.is_array()) return out;
  // A refused element is left out on its own; the others keep their order.
  for (const auto& e : data)
    if (auto t = parse_trade(e, product)) out.push_back(std::move(*t));
  return out;
}

// ---- version 2 book frames -------------------------------------------------------------

namespace {

// Reads a frame in one pass, keeping the texts of the numbers in book levels.
class V2Reader {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  // The reader writes straight into the caller's frame, which must outlive it. stack_ mirrors the
  // open containers, each with its last key, and that pair decides where a value goes.
  explicit V2Reader(V2Frame& f) : f_(f) {}

  bool null() { return scalar(Scalar{}); }
  bool boolean(bool) { return scalar(Scalar{}); }
  // The whole-number form is kept beside the double because the checksum field needs an exact
  // integer; a negative value has none.
  bool number_integer(number_integer_t v) {
    return scalar(Scalar{Scalar::Number, static_cast<double>(v), std::to_string(v),
                         v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v)) : std::nullopt});
  }
  bool number_unsigned(number_unsigned_t v) {
    return scalar(Scalar{Scalar::Number, static_cast<double>(v), std::to_string(v), v});
  }
  // Takes the number's text as it stood in the input, so 65000.10 keeps its final zero, which a
  // text made from the double would lose.
  bool number_float(number_float_t v, const string_t& s) { return scalar(Scalar{Scalar::Number, v, s, std::nullopt}); }
  bool string(string_t& s) {
    Scalar sc;
    sc.k = Scalar::Text;
    sc.text = std::move(s);
    return scalar(std::move(sc));
  }
  bool binary(binary_t&) { return scalar(Scalar{}); }
  bool key(string_t& k) {
    if (!stack_.empty()) stack_.back().key = std::move(k);
    return true;
  }
  bool start_object(std::size_t) {
    Kind k = Kind::Skip;
    if (stack_.empty()) {
      k = Kind::Top;
    } else {
      switch (stack_.back().kind) {
        case Kind::DataArr:
          f_.data.emplace_back();
          k = Kind::Entry;
          break;
        case Kind::BidsArr:
          f_.data.back().bids.emplace_back();
          k = Kind::Level;
          // Points into a vector that may move its elements when it grows, but it is set again for
          // each new level, before any field of that level is read.
          level_ = &f_.data.back().bids.back();
          break;
        case Kind::AsksArr:
          f_.data.back().asks.emplace_back();
          k = Kind::Level;
          level_ = &f_.data.back().asks.back();
          break;
        default: break;
      }
    }
    // Containers of no interest are pushed too, as Skip: each end call then pops its own entry,
    // and nothing nested inside them is mistaken for a field.
    stack_.push_back({k, {}});
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Kind k = Kind::Skip;
    if (!stack_.empty()) {
      const auto& top = stack_.back();
      if (top.kind == Kind::Top && top.key == "data") {
        k = Kind::DataArr;
        f_.has_data = true;
        // If a key is repeated in the same object, the later array replaces the earlier one
        // instead of adding to it.
        f_.data.clear();
      } else if (top.kind == Kind::Entry && top.key == "bids") {
        k = Kind::BidsArr;
        f_.data.back().bids.clear();
      } else if (top.kind == Kind::Entry && top.key == "asks") {
        k = Kind::AsksArr;
        f_.data.back().asks.clear();
      }
    }
    stack_.push_back({k, {}});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

 private:
  enum class Kind { Top, DataArr, Entry, BidsArr, AsksArr, Level, Skip };
  struct Ctx {
    Kind kind;
    std::string key;
  };
  struct Scalar {
    enum K { Other, Number, Text } k = Other;
    double num = 0;
    std::string text;
    std::optional<std::uint64_t> whole;
  };

  bool scalar(Scalar s) {
    if (stack_.empty()) return true;
    auto& top = stack_.back();
    switch (top.kind) {
      case Kind::Top:
        if (top.key == "channel")
          f_.channel = s.k == Scalar::Text ? std::optional(std::move(s.text)) : std::nullopt;
        else if (top.key == "type")
          f_.type = s.k == Scalar::Text ? std::optional(std::move(s.text)) : std::nullopt;
        else if (top.key == "data")
          f_.has_data = false;
        break;
      case Kind::Entry:
        if (top.key == "checksum") {
          // A fraction, a negative number, a non-number or a value above 32 bits leaves the entry
          // with no checksum.
          if (s.whole && *s.whole <= 0xffffffffu)
            f_.data.back().checksum = static_cast<std::uint32_t>(*s.whole);
          else
            f_.data.back().checksum.reset();
        } else if (top.key == "bids") {
          f_.data.back().bids.clear();
        } else if (top.key == "asks") {
          f_.data.back().asks.clear();
        }
        break;
      case Kind::Level: {
        bool num = s.k == Scalar::Number;
        if (top.key == "price") {
          level_->has_price = num;
          level_->price = num ? s.num : 0;
          level_->price_text = num ? std::move(s.text) : std::string();
        } else if (top.key == "qty") {
          level_->has_qty = num;
          level_->qty = num ? s.num : 0;
          level_->qty_text = num ? std::move(s.text) : std::string();
        }
        break;
      }
      default: break;
    }
    return true;
  }

  V2Frame& f_;
  std::vector<Ctx> stack_;
  V2Level* level_ = nullptr;
};

// The side must be one of this book's own two maps: tick_of rewrites those when it widens, and the
// tick it returns is valid only for them.
void apply_side(Book& book, Side& side, const std::vector<V2Level>& levels) {
  for (const auto& l : levels) {
    double price = l.has_price ? l.price : 0;
    if (!(price > 0)) continue;
    std::int64_t t = book.tick_of(price);
    double qty = l.has_qty ? l.qty : 0;
    if (qty > 0) {
      // The quantity replaces the level's size, it is not added. The texts are replaced with it,
      // so the checksum sees the latest ones received.
      Level& lv = side[t];
      lv.size = qty;
      lv.price_text = l.price_text;
      lv.qty_text = l.qty_text;
    } else {
      side.erase(t);
    }
  }
}

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Works through the index bit by bit, lowest bit first. Index 128 shifts down to 1 in seven
    // steps and the eighth yields 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kCrcTable = make_crc_table();

}  // namespace

V2Frame parse_v2_frame(std::string_view text) {
  V2Frame f;
  V2Reader r(f);
  f.json_ok = nlohmann::json::sax_parse(text, &r);
  // The reader fills the frame while it parses, so a failure halfway leaves some fields set; an
  // empty frame is returned instead.
  if (!f.json_ok) return V2Frame{};
  return f;
}

void apply_v2_levels(Book& book, const V2Entry& entry) {
  apply_side(book, book.bids, entry.bids);
  apply_side(book, book.asks, entry.asks);
}

// Cuts from the outer ends: the worst bid is the first entry of its map, the worst ask the last.
void truncate_book(Book& book, std::size_t depth) {
  while (book.bids.size() > depth) book.bids.erase(book.bids.begin());
  while (book.asks.size() > depth) book.asks.erase(std::prev(book.asks.end()));
}

std::uint32_t crc32(std::string_view bytes, std::uint32_t crc) {
  // Inverting on entry and on exit lets calls be chained: passing the result for one piece as crc
  // with the next piece gives the value for both joined.
  crc = ~crc;
  for (unsigned char b : bytes) crc = kCrcTable[(crc ^ b) & 0xffu] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t book_checksum(const Book& book) {
  // Fed to the CRC as it is read: no text is built.
  std::uint32_t crc = ~0u;
  auto feed = [&crc](std::string_view text) {
    // Starts afresh for each text: 0.05005 is fed as 5005, while zeros after the first other digit
    // count, so 0.00100000 is fed as 100000.
    bool leading = true;
    for (char c : text) {
      if (c == '.') continue;
      if (leading && c == '0') continue;
      leading = false;
      crc = kCrcTable[(crc ^ static_cast<unsigned char>(c)) & 0xffu] ^ (crc >> 8);
    }
  };
  int n = 0;
  // A side with fewer than ten levels feeds what it has. Levels created through Book::apply have
  // empty texts and add nothing, so the result is meaningful only for books filled by
  // apply_v2_levels.
  for (auto it = book.asks.begin(); it != book.asks.end() && n < 10; ++it, ++n) {
    feed(it->second.price_text);
    feed(it->second.qty_text);
  }
  n = 0;
  for (auto it = book.bids.rbegin(); it != book.bids.rend() && n < 10; ++it, ++n) {
    feed(it->second.price_text);
    feed(it->second.qty_text);
  }
  return ~crc;
}

bool finer_than(std::string_view price_text, int scale) {
  auto dot = price_text.find('.');
  if (dot == std::string_view::npos) return false;
  std::size_t decimals = 0;
  for (std::size_t i = dot + 1; i < price_text.size(); ++i) {
    char c = price_text[i];
    if (c < '0' || c > '9') break;
    ++decimals;
  }
  // Final zeros count as decimals, so 1.230 has three. The scale is raised to at least 0 first,
  // since a negative one would turn into a huge unsigned number.
  return decimals > static_cast<std::size_t>(std::max(scale, 0));
}

}  // namespace lode::kraken
