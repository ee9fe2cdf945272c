/*
 * Builds outgoing DXLink messages as JSON trees and turns the flat value arrays of FEED_DATA into
 * trades, quotes and candles. Nothing is kept between calls: the caller owns the field lists, the
 * symbol maps and the output containers. A decoder takes the row width from the current field
 * list, finds its columns by name once per message and then steps through the array by that width,
 * so a changed list must be in place before data laid out by it is decoded. Live and history
 * candles share one filter and one repair. Finished records leave either as ordered JSON trees or
 * as directly written text.
 */
#include "tasty_stream/dxlink.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace lode::tasty_stream {

namespace {

constexpr std::int64_t kMaxHistoryHours = 8760;

// A braced list of pairs that start with texts becomes a JSON object, so callers can go on adding
// members by key.
Json base(std::string_view type, int channel) { return Json{{"type", type}, {"channel", channel}}; }

// Starts from an explicit object, so that empty lists would still be written as {} and not as
// null.
Json field_object(const FieldLists& lists) {
  Json o = Json::object();
  for (const auto& [type, names] : lists) o[type] = names;
  return o;
}

// Position of `name` in a field list, or -1 when the rows do not carry it.
long position(const std::vector<std::string>& fields, std::string_view name) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i] == name) return static_cast<long>(i);
  return -1;
}

// `row` is the offset of the row's first value, not a row number. A missing column gives null,
// which numf reads as 0 and side_of as no side. The index is not checked here; the decoders stay
// in range by looping over whole rows.
const Json* at(const Json& values, std::size_t row, long pos) {
  return pos < 0 ? nullptr : &values[row + static_cast<std::size_t>(pos)];
}

// The ZERO_ variants count like the plain direction. Any other text, a non-text value or a missing
// column gives no side, which goes out as null.
std::optional<std::string> side_of(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  if (s == "UP" || s == "ZERO_UP") return std::string("buy");
  if (s == "DOWN" || s == "ZERO_DOWN") return std::string("sell");
  return std::nullopt;
}

// The candle fixes the live stream and the history share: a missing or broken open, high
// or low takes the close, and high/low always enclose open and close.
market::Candle fixed_candle(double time_ms, double open, double high, double low, double close, double volume) {
  // Relies on usable_candle having accepted close and time, because close stands in for the other
  // prices unchecked.
  market::Candle c;
  c.time = ms_to_s(time_ms);
  c.close = close;
  c.volume = std::isfinite(volume) && volume > 0 ? volume : 0;
  c.open = std::isfinite(open) && open > 0 ? open : close;
  c.high = std::isfinite(high) && high > 0 ? high : close;
  c.low = std::isfinite(low) && low > 0 ? low : close;
  // Has to run after the fallbacks, which make open usable. With open 10, high 9, no low and close
  // 11, low first becomes 11 and then 10, and high goes from 9 to 11.
  c.low = std::min({c.low, c.open, c.close});
  c.high = std::max({c.high, c.open, c.close});
  return c;
}

// A candle row is kept only with a finite close and time above 0: a NaN close or time
// would chart as a null price or an epoch-0 bar.
bool usable_candle(double close, double time_ms) {
  return std::isfinite(close) && close > 0 && std::isfinite(time_ms) && time_ms > 0;
}

}  // namespace

// dump() without arguments adds no whitespace and throws on a text that is not valid UTF-8.
std::string msg(const Json& v) { return v.dump(); }

// Channel 0 addresses the connection itself; the feeds use the numbered channels of the header.
// The timeouts are in seconds, so the default keepalive tick of 25 s fits twice into the 60
// announced here.
Json setup_msg() {
  Json m = base("SETUP", 0);
  m["version"] = "0.1-DXF-JS/0.3.0";
  m["keepaliveTimeout"] = 60;
  m["acceptKeepaliveTimeout"] = 60;
  return m;
}

// The result holds the streaming token in plain text, so its dump is as sensitive as the token.
Json auth_msg(std::string_view token) {
  Json m = base("AUTH", 0);
  m["token"] = token;
  return m;
}

Json keepalive_msg() { return base("KEEPALIVE", 0); }

Json channel_request_msg(int channel) {
  Json m = base("CHANNEL_REQUEST", channel);
  m["service"] = "FEED";
  m["parameters"] = Json{{"contract", "AUTO"}};
  return m;
}

// The decoders depend on COMPACT: rows come as bare values without names, and the order asked for
// here is the layout assumed until a FEED_CONFIG changes it.
Json live_feed_setup_msg() {
  Json m = base("FEED_SETUP", kLiveChannel);
  m["acceptAggregationPeriod"] = 0.1;
  m["acceptDataFormat"] = "COMPACT";
  m["acceptEventFields"] = field_object(live_fields());
  return m;
}

Json history_feed_setup_msg() {
  Json m = base("FEED_SETUP", kHistoryChannel);
  m["acceptAggregationPeriod"] = 60;
  m["acceptDataFormat"] = "COMPACT";
  m["acceptEventFields"] = Json{{"Candle", history_candle_fields()}};
  return m;
}

// With `reset` set the server drops the channel's earlier subscriptions, so `entries` must be the
// complete wanted set and not just the additions.
Json feed_subscription_msg(int channel, const Json& entries) {
  Json m = base("FEED_SUBSCRIPTION", channel);
  m["reset"] = true;
  m["add"] = entries;
  return m;
}

std::string candle_symbol(std::string_view streamer) { return std::string(streamer) + "{=m}"; }

double numf(const Json* v) {
  if (v == nullptr) return 0;
  if (v->is_number()) return v->get<double>();
  if (!v->is_string()) return 0;
  std::string_view s = v->get_ref<const std::string&>();
  // from_chars does not accept a leading plus, so "+1.5" would otherwise read as 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double reads as the infinity of its sign, as a decimal reader does.
    return s.starts_with('-') ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // The whole text has to be a number: "12abc" stops early at the "a" and gives 0, not 12.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return out;
}

FieldLists live_fields() {
  return {
      {"Trade", {"eventSymbol", "time", "price", "size", "tickDirection"}},
      {"Quote", {"eventSymbol", "bidPrice", "askPrice", "bidSize", "askSize"}},
      {"Candle", {"eventSymbol", "time", "open", "high", "low", "close", "volume"}},
  };
}

std::vector<std::string> history_candle_fields() {
  return {"eventSymbol", "time", "open", "high", "low", "close", "volume"};
}

void apply_feed_config(FieldLists& lists, const Json& event_fields) {
  if (!event_fields.is_object()) return;
  for (const auto& [type, names] : event_fields.items()) {
    if (!names.is_array()) continue;
    std::vector<std::string> list;
    list.reserve(names.size());
    for (const auto& n : names)
      if (n.is_string()) list.push_back(n.get<std::string>());
    // A list without any text element ends up empty here. The decoder then skips that type, which
    // also keeps it from dividing by a width of 0.
    lists[type] = std::move(list);
  }
}

namespace {
// The interface reads a non-finite number as null, never as a text or a crash.
nlohmann::ordered_json num(double v) {
  return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

namespace {
// An object of `n` members built in one allocation: one event per row makes the
// tree's growth the main cost of an emitted tick.
nlohmann::ordered_json object_of(std::size_t n) {
  nlohmann::ordered_json j(nlohmann::ordered_json::value_t::object);
  // ordered_json stores an object as a vector of pairs, which is what makes reserve() available.
  j.get_ref<nlohmann::ordered_json::object_t&>().reserve(n);
  return j;
}
// Appends to the underlying vector without looking for an existing key, so a key must be put once
// per object; a second put would write the member twice.
void put(nlohmann::ordered_json& j, const char* key, nlohmann::ordered_json v) {
  j.get_ref<nlohmann::ordered_json::object_t&>().emplace_back(key, std::move(v));
}
}  // namespace

// Members and their order match append_json for the same type; a change to one needs the same
// change in the other.
nlohmann::ordered_json to_json(const TradeTick& t) {
  nlohmann::ordered_json j = object_of(5);
  put(j, "symbol", t.symbol);
  put(j, "price", num(t.price));
  put(j, "size", num(t.size));
  put(j, "time", t.time);
  put(j, "side", t.side ? nlohmann::ordered_json(*t.side) : nlohmann::ordered_json(nullptr));
  return j;
}

nlohmann::ordered_json to_json(const QuoteTick& q) {
  nlohmann::ordered_json j = object_of(5);
  put(j, "symbol", q.symbol);
  put(j, "bid", num(q.bid));
  put(j, "ask", num(q.ask));
  put(j, "bidSize", num(q.bid_size));
  put(j, "askSize", num(q.ask_size));
  return j;
}

// The nested candle is flattened: its members stand beside the symbol.
nlohmann::ordered_json to_json(const CandleBar& c) {
  nlohmann::ordered_json j = object_of(7);
  put(j, "symbol", c.symbol);
  put(j, "time", c.candle.time);
  put(j, "open", num(c.candle.open));
  put(j, "high", num(c.candle.high));
  put(j, "low", num(c.candle.low));
  put(j, "close", num(c.candle.close));
  put(j, "volume", num(c.candle.volume));
  return j;
}

namespace {

void append_string(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would pass
    // the control-character test below; as unsigned they are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      // Control characters become four-digit escapes: a line feed, 0x0A, has the high half 0 and
      // the low half 10, which gives the digits 000a.
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

void append_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The shortest round-trip form of a double needs at most 24 characters, so the conversion cannot
  // run out of room. A whole value gets no fraction: 100.0 is written as 100, where dumping the
  // tree form gives 100.0.
  char buf[32];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void append_int(std::string& out, std::int64_t v) {
  // The longest value, the int64 minimum, takes 20 characters with its sign.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

// Appends without clearing `out`, so a caller can write several records into one buffer. The keys
// are literals that need no escaping; texts from outside go through append_string.
void append_json(std::string& out, const TradeTick& t) {
  out += "{\"symbol\":";
  append_string(out, t.symbol);
  out += ",\"price\":";
  append_number(out, t.price);
  out += ",\"size\":";
  append_number(out, t.size);
  out += ",\"time\":";
  append_int(out, t.time);
  out += ",\"side\":";
  if (t.side)
    append_string(out, *t.side);
  else
    out += "null";
  out += '}';
}

void append_json(std::string& out, const QuoteTick& q) {
  out += "{\"symbol\":";
  append_string(out, q.symbol);
  out += ",\"bid\":";
  append_number(out, q.bid);
  out += ",\"ask\":";
  append_number(out, q.ask);
  out += ",\"bidSize\":";
  append_number(out, q.bid_size);
  out += ",\"askSize\":";
  append_number(out, q.ask_size);
  out += '}';
}

void append_json(std::string& out, const CandleBar& c) {
  out += "{\"symbol\":";
  append_string(out, c.symbol);
  out += ",\"time\":";
  append_int(out, c.candle.time);
  // Each key brings its leading comma, which works because symbol and time are already written.
  for (const auto& [key, v] : {std::pair{",\"open\":", c.candle.open}, std::pair{",\"high\":", c.candle.high},
                               std::pair{",\"low\":", c.candle.low}, std::pair{",\"close\":", c.candle.close},
                               std::pair{",\"volume\":", c.candle.volume}}) {
    out += key;
    append_number(out, v);
  }
  out += '}';
}

std::int64_t ms_to_s(double ms) {
  // NaN would fail both limit checks below and reach the cast, which is undefined for it.
  // Infinities are caught by those checks.
  if (std::isnan(ms)) return 0;
  const double s = std::trunc(ms / 1000.0);
  // 2^63 is exactly representable; anything at or past it saturates.
  if (s >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (s <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(s);
}

void decode_feed_data(const Json& data, const FieldLists& fields, const SymbolMap& trade_map,
                      const SymbolMap& candle_map, std::int64_t now_s, Decoded& out) {
  // `data` has the form [type, flat values], one event type per message. Results are appended to
  // `out`, so the caller has to clear it between messages.
  if (!data.is_array() || data.size() < 2 || !data[1].is_array()) return;
  const std::string_view type = data[0].is_string() ? std::string_view(data[0].get_ref<const std::string&>()) : "";
  const auto list = fields.find(type);
  if (list == fields.end() || list->second.empty()) return;
  const auto& names = list->second;
  const std::size_t width = names.size();
  const Json& values = data[1];
  // Integer division drops an incomplete last row: 11 values at a width of 5 are 2 rows, and the
  // eleventh is ignored.
  const std::size_t rows = values.size() / width;
  const long p_sym = position(names, "eventSymbol");

  // Gives the interface's symbol for a row, or null when the row has no text symbol or the map
  // does not know it. The pointer refers into the map, so it is copied into the record right away.
  auto mapped = [&](const SymbolMap& map, std::size_t row) -> const std::string* {
    const Json* s = at(values, row, p_sym);
    if (s == nullptr || !s->is_string()) return nullptr;
    const auto it = map.find(s->get_ref<const std::string&>());
    return it == map.end() ? nullptr : &it->second;
  };

  if (type == "Trade") {
    const long p_time = position(names, "time"), p_price = position(names, "price"), p_size = position(names, "size"),
               p_dir = position(names, "tickDirection");
    // `r` moves from row start to row start: 0, 5, 10 at a width of 5.
    for (std::size_t r = 0; r < rows * width; r += width) {
      const std::string* sym = mapped(trade_map, r);
      if (sym == nullptr) continue;
      const double price = numf(at(values, r, p_price));
      // A non-finite price would reach the chart as a null last price.
      if (!std::isfinite(price) || price <= 0) continue;
      const double time = numf(at(values, r, p_time));
      const double size = numf(at(values, r, p_size));
      // A time that is missing, NaN or not above 0 fails the comparison and takes now_s.
      out.trades.push_back(TradeTick{*sym, price, std::isfinite(size) && size > 0 ? size : 0,
                                     time > 0 ? ms_to_s(time) : now_s, side_of(at(values, r, p_dir))});
    }
  } else if (type == "Quote") {
    const long p_bid = position(names, "bidPrice"), p_ask = position(names, "askPrice"),
               p_bs = position(names, "bidSize"), p_as = position(names, "askSize");
    auto finite_or_0 = [](double v) { return std::isfinite(v) ? v : 0.0; };
    auto size_or_0 = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
    for (std::size_t r = 0; r < rows * width; r += width) {
      const std::string* sym = mapped(trade_map, r);
      if (sym == nullptr) continue;
      // A non-finite side reads as no price on that side.
      const double bid = finite_or_0(numf(at(values, r, p_bid)));
      const double ask = finite_or_0(numf(at(values, r, p_ask)));
      // One priced side is enough: bid 0 with ask 1.25 is kept.
      if (bid <= 0 && ask <= 0) continue;
      out.quotes.push_back(
          QuoteTick{*sym, bid, ask, size_or_0(numf(at(values, r, p_bs))), size_or_0(numf(at(values, r, p_as)))});
    }
  } else if (type == "Candle") {
    if (candle_map.empty()) return;
    // Counts the rows before filtering, so it can exceed the number of candles that come out.
    if (rows > 1) out.candle_batch = rows;
    const long p_time = position(names, "time"), p_open = position(names, "open"), p_high = position(names, "high"),
               p_low = position(names, "low"), p_close = position(names, "close"), p_vol = position(names, "volume");
    for (std::size_t r = 0; r < rows * width; r += width) {
      const std::string* sym = nullptr;
      const Json* s = at(values, r, p_sym);
      if (s != nullptr && s->is_string()) {
        // A row that names a symbol unknown to the map is dropped and not given to the single open
        // chart; that fallback is for rows without a text symbol.
        sym = mapped(candle_map, r);
      } else if (candle_map.size() == 1) {
        // One open chart: a row without a symbol can only be its.
        sym = &candle_map.begin()->second;
      }
      if (sym == nullptr) continue;
      const double close = numf(at(values, r, p_close));
      const double time = numf(at(values, r, p_time));
      if (!usable_candle(close, time)) continue;
      out.candles.push_back(
          CandleBar{*sym, fixed_candle(time, numf(at(values, r, p_open)), numf(at(values, r, p_high)),
                                       numf(at(values, r, p_low)), close, numf(at(values, r, p_vol)))});
    }
  }
}

std::int64_t clamp_history_hours(std::int64_t hours) { return std::clamp<std::int64_t>(hours, 1, kMaxHistoryHours); }

std::int64_t history_from_time(std::int64_t now_s, std::int64_t hours) {
  // With now_s 1700000000 and 24 hours this is (1700000000 - 86400) * 1000 = 1699913600000.
  return (now_s - clamp_history_hours(hours) * 3600) * 1000;
}

void collect_history(const Json& data, const std::vector<std::string>& fields,
                     std::map<std::int64_t, market::Candle>& bars) {
  if (!data.is_array() || data.size() < 2 || !data[0].is_string() ||
      data[0].get_ref<const std::string&>() != "Candle" || !data[1].is_array() || fields.empty())
    return;
  const Json& values = data[1];
  const std::size_t width = fields.size();
  // Rounds down to whole rows: 16 values at a width of 7 end at 14.
  const std::size_t end = values.size() / width * width;
  const long p_time = position(fields, "time"), p_open = position(fields, "open"), p_high = position(fields, "high"),
             p_low = position(fields, "low"), p_close = position(fields, "close"), p_vol = position(fields, "volume");
  for (std::size_t r = 0; r < end; r += width) {
    const double close = numf(at(values, r, p_close));
    const double time = numf(at(values, r, p_time));
    if (!usable_candle(close, time)) continue;
    const market::Candle c = fixed_candle(time, numf(at(values, r, p_open)), numf(at(values, r, p_high)),
                                          numf(at(values, r, p_low)), close, numf(at(values, r, p_vol)));
    // The key is in whole seconds, so times of 60000 and 60999 ms share the bar at 60 and the
    // later row wins.
    bars.insert_or_assign(c.time, c);
  }
}

std::int64_t next_wait_ms(std::int64_t previous_ms, std::int64_t lasted_ms) {
  if (lasted_ms >= 30000) return 500;
  // After short connections a wait of 500 grows to 1000, 2000, 4000, 8000 and then 15000. The
  // previous wait must be above 0, since 0 would double to 0.
  return std::min<std::int64_t>(previous_ms * 2, 15000);
}

}  // namespace lode::tasty_stream
