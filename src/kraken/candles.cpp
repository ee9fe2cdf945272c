/*
 * Fetches price bars over HTTP and turns the JSON answers into `Candle` lists timed in Unix
 * seconds: one-minute bars for a product, and finished daily bars for a pair. Each fetching
 * coroutine builds its request, gives up on a transport error or an unsuccessful status, and only
 * then hands the body to its parser. The parsers do no I/O, and the daily one is handed the
 * current time. They differ in strictness: a misshapen row fails a whole minute answer, while a
 * daily answer just loses that row. The code keeps no state between calls.
 */
#include "kraken/candles.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/strict_json.hpp"
#include "kraken/endpoints.hpp"
#include "net/http.hpp"
#include "net/path.hpp"

namespace lode::kraken {

namespace {

// The number must fill the whole text: "1.5" reads as 1.5, while "1.5x", an empty text or a value
// out of a double's range gives nothing.
std::optional<double> read_text(const std::string& s) {
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return d;
}

std::optional<double> read_number(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  return read_text(v.get_ref<const std::string&>());
}

// A short row is allowed: a cell past its end, one that isn't text or one that doesn't parse
// counts as 0.
double number_or_zero(const nlohmann::json& row, std::size_t i) {
  if (i >= row.size() || !row[i].is_string()) return 0;
  return read_number(row[i]).value_or(0);
}

}  // namespace

std::int64_t now_ms() {
  auto ms = clock::unix_millis();
  // A clock set before 1970 counts as 0, so callers never get a negative time.
  return ms < 0 ? 0 : ms;
}

// Builds the pair text by joining base and quote without a slash. "tt:BTC/USD" gives "XBTUSD",
// "tt:ETH" falls back to the quote USD and gives "ETHUSD", and "kraken:PF_XBTUSD" gives "XBTUSD".
// Other symbols give nothing.
std::optional<std::string> ohlc_pair_of(std::string_view symbol) {
  if (symbol.starts_with("tt:")) {
    std::string_view rest = symbol.substr(3);
    const auto slash = rest.find('/');
    std::string_view base = rest.substr(0, slash);
    std::string_view quote = "USD";
    if (slash != std::string_view::npos) {
      quote = rest.substr(slash + 1);
      // A second slash ends the quote: "tt:ETH/EUR/x" gives "ETHEUR".
      quote = quote.substr(0, quote.find('/'));
    }
    if (base.empty()) return std::nullopt;
    return (base == "BTC" ? std::string("XBT") : std::string(base)) + std::string(quote);
  }
  constexpr std::string_view pre = "kraken:PF_";
  // The size check demands at least one character between the prefix and "USD", so the subtraction
  // below it can't wrap.
  if (symbol.starts_with(pre) && symbol.ends_with("USD") && symbol.size() > pre.size() + 3)
    return std::string(symbol.substr(pre.size(), symbol.size() - pre.size() - 3)) + "USD";
  return std::nullopt;
}

Result<std::vector<Candle>> parse_candles(std::string_view body) {
  // The whole answer is one record: a candle of the wrong shape fails it, never a
  // silently zeroed or dropped bar.
  auto fail = [](const std::string& detail) { return err("error decoding response body: " + detail); };
  // Only a repeat of a key the reader uses is refused; others are skipped like any unknown key.
  auto doc = sjson::parse(body, [](const sjson::Path& path, std::string_view key) {
    if (path.empty()) return key == "candles";
    return path.size() == 2 && path[0] == "candles" && path[1] == "[]" &&
           (key == "time" || key == "open" || key == "high" || key == "low" || key == "close" || key == "volume");
  });
  if (!doc) return fail(doc.message());
  if (!doc->is_object()) return fail(fmt::format("invalid type: {}, expected struct CandlesResp", sjson::kind(*doc)));
  auto rows = sjson::required(*doc, "candles");
  if (!rows) return fail(rows.message());
  if (!(*rows)->is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", sjson::kind(**rows)));
  std::vector<Candle> out;
  out.reserve((*rows)->size());
  for (const auto& r : **rows) {
    if (!r.is_object()) return fail(fmt::format("invalid type: {}, expected struct RawCandle", sjson::kind(r)));
    auto t = sjson::required(r, "time");
    if (!t) return fail(t.message());
    auto ms = sjson::int64(**t);
    if (!ms) return fail(ms.message());
    double v[5] = {};
    // The order matters: `v` is filled by these positions and index 4 is the volume, the one field
    // that may also be a number.
    static constexpr const char* kPrices[] = {"open", "high", "low", "close", "volume"};
    for (int i = 0; i < 5; ++i) {
      auto f = sjson::required(r, kPrices[i]);
      if (!f) return fail(f.message());
      // The charts API writes a quiet minute's volume as the number 0, other volumes as text.
      if (i == 4 && (*f)->is_number()) {
        v[i] = (*f)->get<double>();
        continue;
      }
      auto text = sjson::text(**f);
      if (!text) return fail(text.message());
      v[i] = read_text(*text).value_or(0);
    }
    // The answer's times are in milliseconds and a candle's are in seconds: 1,700,000,040,500
    // becomes 1,700,000,040.
    out.push_back(Candle{*ms / 1000, v[0], v[1], v[2], v[3], v[4]});
  }
  return out;
}

// No day count means 1,900 minutes, which is also the ceiling: 0 and 1 give 1,440, while 2 would
// be 2,880 and is cut to 1,900. Capping at 3 first keeps the product small for any input.
static std::int64_t window_minutes(std::optional<std::uint32_t> days) {
  if (!days) return 1'900;
  const std::int64_t d = std::max<std::int64_t>(1, std::min<std::uint32_t>(*days, 3));
  return std::min<std::int64_t>(d * 1'440, 1'900);
}

// `product` is taken by value because the coroutine outlives the call that starts it, so a
// reference could dangle.
rt::awaitable<Result<std::vector<Candle>>> candles(std::string product, std::optional<std::uint32_t> days) {
  const std::int64_t to = now_ms() / 1000;
  const std::int64_t minutes = window_minutes(days);
  // A product that can't become a path segment ends here, before any request is made.
  auto seg = net::path_segment(product, "product");
  if (!seg) co_return seg.error();
  net::Request r = net::get(fmt::format("{}/api/charts/v1/trade/{}/1m", endpoints::charts(), *seg));
  r.param("from", std::to_string(to - minutes * 60)).param("to", std::to_string(to)).timeout_secs(kCandlesTimeoutSecs);
  auto resp = co_await net::fetch(std::move(r));
  if (!resp) co_return resp.error();
  if (!resp->success()) co_return err(fmt::format("Kraken charts returned {}", net::status_line(resp->status)));
  co_return parse_candles(resp->body);
}

// `now` is in milliseconds, while the row times are in seconds.
Result<std::vector<Candle>> parse_daily(std::string_view body, std::int64_t now) {
  auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return err("error decoding response body: expected value");
  if (j.is_object()) {
    auto e = j.find("error");
    if (e != j.end() && e->is_array()) {
      // Only the first text counts, and an empty one is no error.
      for (const auto& x : *e)
        if (x.is_string()) {
          if (!x.get_ref<const std::string&>().empty()) return err("Kraken OHLC: " + x.get<std::string>());
          break;
        }
    }
  }
  auto res = j.is_object() ? j.find("result") : j.end();
  if (!j.is_object() || res == j.end() || !res->is_object()) return err("Kraken OHLC: no result");
  // nlohmann's default object keeps keys sorted ascending.
  const nlohmann::json* rows = nullptr;
  for (auto it = res->begin(); it != res->end(); ++it) {
    if (it.key() == "last") continue;
    if (it->is_array()) {
      rows = &*it;
      break;
    }
  }
  if (!rows) return err("Kraken OHLC: no candles");
  // The start of the current UTC day in seconds, by whole-number division: 1,700,000,000,000 ms is
  // day 19,675, so 1,699,920,000. Rows from then on are left out because their day isn't over.
  const std::int64_t today = now / 86'400'000 * 86'400;
  std::vector<Candle> out;
  for (const auto& row : *rows) {
    if (!row.is_array() || row.size() < 5 || !row[0].is_number_integer()) continue;
    auto time = sjson::int64(row[0]);  // a time past the signed 64-bit range is no day
    if (!time) continue;
    const std::int64_t t = *time;
    if (t >= today || !row[4].is_string()) continue;
    auto close = read_number(row[4]);
    // Written as a negation so that a NaN close is refused along with zero and negative ones.
    if (!close || !(*close > 0)) continue;
    // The volume is cell 6; cell 5 is passed over. If no row is kept, the result is an empty list,
    // not an error.
    out.push_back(Candle{t, number_or_zero(row, 1), number_or_zero(row, 2), number_or_zero(row, 3), *close,
                         number_or_zero(row, 6)});
  }
  return out;
}

rt::awaitable<Result<std::vector<Candle>>> daily(std::string pair) {
  net::Request r = net::get(endpoints::spot() + "/0/public/OHLC");
  r.param("pair", pair).param("interval", "1440").timeout_secs(kDailyTimeoutSecs);
  auto resp = co_await net::fetch(std::move(r));
  if (!resp) co_return resp.error();
  if (!resp->success()) co_return err(fmt::format("Kraken OHLC returned {}", net::status_line(resp->status)));
  // A successful status isn't enough, since the body can carry its own error list, which the
  // parser turns into a failure.
  auto bars = parse_daily(resp->body, now_ms());
  if (bars) log::info("kraken", "daily OHLC {}: {} bars", pair, bars->size());
  co_return bars;
}

}  // namespace lode::kraken
