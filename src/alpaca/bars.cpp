/*
 * Fetches Alpaca market data over REST and turns the JSON into quotes and candles. The public
 * coroutines each check the symbol as a path segment and pass a path to get_data, which loads the
 * stored record, picks the pair of its mode and returns the 2xx body. The body then goes to
 * read_snapshot for a quote, or through read_bars and to_candle for bars. Nothing is kept between
 * calls, and a failure at any step comes back as the error of the whole call.
 */
#include "alpaca/bars.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json_record.hpp"
#include "net/path.hpp"

namespace lode::alpaca {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kUndecodable = "error decoding response body";
constexpr std::string_view kSnapshotKeys[] = {"latestTrade", "latestQuote", "dailyBar", "prevDailyBar"};
constexpr std::string_view kTradeKeys[] = {"p"};
constexpr std::string_view kQuoteKeys[] = {"bp", "ap"};
constexpr std::string_view kDailyKeys[] = {"c"};
constexpr std::string_view kBarsKeys[] = {"bars"};
constexpr std::string_view kBarKeys[] = {"t", "o", "h", "l", "c", "v"};

// The time stays text here so that latest_bar can quote it when it does not parse; to_candle does
// the conversion.
struct RawBar {
  std::string t;
  double o = 0, h = 0, l = 0, c = 0, v = 0;
};

// A nested record of numbers: none when absent or null; `ok` false when unreadable.
std::optional<std::vector<double>> numbers_of(const jrec::Record& parent, std::size_t i,
                                              std::span<const std::string_view> keys, bool& ok) {
  // An absent or null record leaves `ok` alone, since a snapshot may lack a trade or a bar. A
  // value of the wrong type clears it, which makes the whole snapshot unreadable.
  const Json* v = parent.field(i);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_object()) {
    ok = false;
    return std::nullopt;
  }
  auto rec = jrec::Record::open(*v, keys, "record");
  if (!rec) {
    ok = false;
    return std::nullopt;
  }
  std::vector<double> out;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    auto n = rec->number(k);
    if (!n) {
      ok = false;
      return std::nullopt;
    }
    out.push_back(*n);
  }
  return out;
}

Result<std::vector<RawBar>> read_bars(std::string_view body) {
  auto doc = jrec::parse(body);
  if (!doc || !doc->is_object()) return err(kUndecodable);
  auto top = jrec::Record::open(*doc, kBarsKeys, "HistBars");
  if (!top) return err(kUndecodable);
  std::vector<RawBar> out;
  const Json* list = top->field(0);
  if (!list) return out;
  if (!list->is_array()) return err(kUndecodable);
  out.reserve(list->size());
  for (const auto& b : *list) {
    if (!b.is_object()) return err(kUndecodable);
    auto rec = jrec::Record::open(b, kBarKeys, "HistBar");
    if (!rec) return err(kUndecodable);
    // Indexes 0 to 4 are t, o, h, l and c. The volume at index 5 is not demanded here and is left
    // to number() below.
    for (std::size_t k = 0; k < 5; ++k)
      if (!rec->has(k)) return err(kUndecodable);
    RawBar r;
    auto t = rec->text(0);
    if (!t) return err(kUndecodable);
    r.t = std::move(*t);
    double* fields[] = {&r.o, &r.h, &r.l, &r.c, &r.v};
    // Numbers start at key index 1 because index 0 is the time: k = 0 reads "o" into r.o, and k =
    // 4 reads "v" into r.v.
    for (std::size_t k = 0; k < 5; ++k) {
      auto n = rec->number(k + 1);
      if (!n) return err(kUndecodable);
      *fields[k] = *n;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Fractions of a second are floored, so a candle's time is in whole seconds since the epoch.
// Callers differ on an empty result: parse_bars skips the bar, latest_bar reports an error.
std::optional<Candle> to_candle(const RawBar& b) {
  auto at = parse_time(b.t);
  if (!at) return std::nullopt;
  const auto secs = std::chrono::floor<std::chrono::seconds>(*at).time_since_epoch().count();
  return Candle{secs, b.o, b.h, b.l, b.c, b.v};
}

// GET a market-data path with the current mode's pair; the 2xx body, or the error text.
rt::awaitable<Result<std::string>> get_data(std::string path) {
  Store record = co_await load_async();
  auto a = active_pair(record);
  if (!a) co_return a.error();
  auto op = send(authed(net::Method::Get, data_base() + path, a->pair));
  Sent sent = co_await std::move(op);
  if (!sent.response) co_return sent.response.error();
  auto ok = ok_or_bail(std::move(*sent.response));
  if (!ok) co_return ok.error();
  co_return std::move(ok->body);
}

}  // namespace

Json to_json(const Quote& q) {
  Json j = Json::object();
  j["symbol"] = q.symbol;
  j["last"] = q.last;
  j["bid"] = q.bid;
  j["ask"] = q.ask;
  j["change"] = q.change;
  j["change_pct"] = q.change_pct;
  return j;
}

Result<Quote> read_snapshot(std::string symbol, std::string_view body) {
  auto doc = jrec::parse(body);
  if (!doc || !doc->is_object()) return err(kUndecodable);
  auto rec = jrec::Record::open(*doc, kSnapshotKeys, "Snapshot");
  if (!rec) return err(kUndecodable);
  // All four reads share this flag and can only clear it, so one test after the last read covers
  // them all.
  bool ok = true;
  auto trade = numbers_of(*rec, 0, kTradeKeys, ok);
  auto quote = numbers_of(*rec, 1, kQuoteKeys, ok);
  auto daily = numbers_of(*rec, 2, kDailyKeys, ok);
  auto prev = numbers_of(*rec, 3, kDailyKeys, ok);
  if (!ok) return err(kUndecodable);
  const double close = daily ? (*daily)[0] : 0;
  const double previous = prev ? (*prev)[0] : 0;
  const double price = trade ? (*trade)[0] : 0;
  Quote q;
  q.symbol = std::move(symbol);
  // Without a trade price above 0 the day's close stands in, and with neither the value is 0.
  q.last = price > 0 ? price : close;
  q.bid = quote ? (*quote)[0] : 0;
  q.ask = quote ? (*quote)[1] : 0;
  // Before today's first bar there is no close to measure from: no change, rather than
  // a fall of the whole previous close.
  if (previous > 0 && close > 0) {
    // The change runs from close to close and ignores the latest trade: a previous close of 200
    // and a close of 205 give 5 and 2.5 percent, even when `last` is already 206.
    q.change = close - previous;
    q.change_pct = q.change / previous * 100;
  }
  return q;
}

Result<std::vector<Candle>> parse_bars(std::string_view body) {
  auto raw = read_bars(body);
  if (!raw) return raw.error();
  std::vector<Candle> out;
  out.reserve(raw->size());
  for (const auto& b : *raw)
    if (auto c = to_candle(b)) out.push_back(*c);
  return out;
}

// 604800 seconds are seven days. At 15:30 UTC on the 12th the subtraction gives 15:30 on the 5th,
// and the floor takes that back to the start of the 5th, so the range covers between seven and
// eight days.
std::string history_start() {
  using namespace std::chrono;
  const auto day = floor<days>(clock::now() - seconds(604800));
  const year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

rt::awaitable<Result<Quote>> snapshot(std::string symbol) {
  // One path segment: a symbol cannot reach another path of the service.
  auto seg = net::path_segment(symbol, "symbol");
  if (!seg) co_return seg.error();
  auto op = get_data("/v2/stocks/" + *seg + "/snapshot?feed=iex");
  auto body = co_await std::move(op);
  if (!body) co_return body.error();
  // The quote carries the symbol as the caller wrote it, not one read from the answer. It is moved
  // only now, after the path has been built from it.
  co_return read_snapshot(std::move(symbol), *body);
}

rt::awaitable<Result<std::vector<Candle>>> bars(std::string ticker) {
  auto seg = net::path_segment(ticker, "symbol");
  if (!seg) co_return seg.error();
  auto op = get_data(
      fmt::format("/v2/stocks/{}/bars?timeframe=1Min&start={}&limit=10000&feed=iex&sort=asc", *seg, history_start()));
  auto body = co_await std::move(op);
  if (!body) co_return body.error();
  co_return parse_bars(*body);
}

rt::awaitable<Result<Candle>> latest_bar(std::string ticker) {
  auto seg = net::path_segment(ticker, "symbol");
  if (!seg) co_return seg.error();
  // Descending order with a limit of 1 makes the only bar in the list the newest one, which is why
  // front() is enough below.
  auto op = get_data("/v2/stocks/" + *seg + "/bars?timeframe=1Min&limit=1&feed=iex&sort=desc");
  auto body = co_await std::move(op);
  if (!body) co_return body.error();
  auto raw = read_bars(*body);
  if (!raw) co_return raw.error();
  // An empty list is an error here because there is no candle to return; parse_bars passes the
  // same answer on as an empty vector.
  if (raw->empty()) co_return err("no recent bar");
  auto c = to_candle(raw->front());
  if (!c) co_return err(fmt::format("invalid RFC 3339 time '{}'", raw->front().t));
  co_return *c;
}

}  // namespace lode::alpaca
