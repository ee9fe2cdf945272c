/*
 * Fetches price bars from Polygon's aggregates endpoint and turns them into candles. The fetch
 * functions go the same way: take the key, build the request with `aggs_request`, add query
 * parameters and a timeout, await the answer, check the status and hand the body to `parse_aggs`.
 * `probe` stops at the status and answers with text for display. Tickers must arrive with the
 * prefix that `polygon_ticker` adds, since nothing later in the path supplies it.
 */
#include "polygon/polygon.hpp"

#include <chrono>
#include <cmath>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "core/clock.hpp"
#include "core/strict_json.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"

namespace lode::polygon {

namespace {

const net::Endpoint kService{"polygon", "https://api.polygon.io"};

constexpr std::int64_t kDay = 86'400;

// A ticker as one path segment: outside text cannot add segments or a query. ":" is
// legal in a segment and kept, as Polygon writes its C: and X: tickers.
std::string path_segment(std::string_view ticker) {
  std::string enc = net::percent_encode(ticker);
  std::string out;
  for (std::size_t i = 0; i < enc.size(); ++i) {
    // "X:BTCUSD" arrives here as "X%3ABTCUSD". The match needs the encoder's upper-case hex; `i +=
    // 2` and the loop's own step together skip the three characters.
    if (enc.compare(i, 3, "%3A") == 0) {
      out += ':';
      i += 2;
    } else {
      out += enc[i];
    }
  }
  return out;
}

// GET {aggs}/{ticker}/range/1/{span}/{from}/{to}?...: dates are the UTC dates `back_days`
// ago and today.
net::Request aggs_request(std::string_view ticker, std::string_view span, std::int64_t back_days,
                          const std::string& key) {
  // The clock is read once, so both dates come from the same instant even around midnight.
  const std::int64_t now = clock::unix_seconds();
  net::Request r = net::get(fmt::format("{}/{}/range/1/{}/{}/{}", kService.url() + "/v2/aggs/ticker",
                                        path_segment(ticker), span, utc_date(now - back_days * kDay), utc_date(now)));
  // The key goes in a sensitive header only; Polygon accepts Bearer authorisation.
  r.bearer(key);
  return r;
}

// An optional field may be absent and then counts as 0, but when present it must be a number: null
// or text fails even for volume. Whole numbers are accepted and converted to double.
Result<double> number_field(const sjson::Json& bar, const char* key, bool required) {
  auto it = bar.find(key);
  if (it == bar.end()) {
    if (required) return err(fmt::format("missing field `{}`", key));
    return 0.0;
  }
  if (!it->is_number()) return err(fmt::format("invalid type: {}, expected f64 for field `{}`", it->type_name(), key));
  return it->get<double>();
}

Result<Candle> to_candle(const sjson::Json& bar) {
  if (!bar.is_object()) return err(fmt::format("invalid type: {}, expected struct Bar", bar.type_name()));
  auto t = bar.find("t");
  if (t == bar.end()) return err("missing field `t`");
  // Fractional times are refused. The upper limit matters because large positive numbers are held
  // as unsigned, and converting one above INT64_MAX would turn it negative. A time of
  // 1700000000123 ms becomes second 1700000000.
  if (!t->is_number_integer() || (t->is_number_unsigned() && t->get<std::uint64_t>() > INT64_MAX))
    return err(fmt::format("invalid type: {}, expected i64 for field `t`", t->type_name()));
  Candle c;
  // Integer division truncates toward zero: -1500 ms is second -1.
  c.time = t->get<std::int64_t>() / 1000;
  auto o = number_field(bar, "o", true);
  if (!o) return o.error();
  auto h = number_field(bar, "h", true);
  if (!h) return h.error();
  auto l = number_field(bar, "l", true);
  if (!l) return l.error();
  auto cl = number_field(bar, "c", true);
  if (!cl) return cl.error();
  auto v = number_field(bar, "v", false);
  if (!v) return v.error();
  c.open = *o;
  c.high = *h;
  c.low = *l;
  c.close = *cl;
  c.volume = *v;
  return c;
}

}  // namespace

// Venue "fx" with "EURUSD" gives "C:EURUSD". Venues match exactly, in lower case, and the ticker
// is copied as it stands.
Result<std::string> polygon_ticker(std::string_view venue, std::string_view ticker) {
  if (venue == "stock") return std::string(ticker);
  if (venue == "fx") return "C:" + std::string(ticker);
  if (venue == "crypto") return "X:" + std::string(ticker);
  return err(fmt::format("unknown venue '{}'", venue));
}

std::string utc_date(std::int64_t unix_secs) {
  using namespace std::chrono;
  // floor rounds toward the past, so second -1 falls on the day before the epoch; a truncating
  // cast would place it on the epoch day itself.
  const sys_days d = floor<days>(sys_seconds(seconds(unix_secs)));
  const year_month_day ymd(d);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

Result<std::vector<Candle>> parse_aggs(std::string_view body) {
  // A known key given twice is refused, as a strict reader of the answer would.
  auto known = [](const sjson::Path& path, std::string_view k) {
    // At the top level only `results` counts as known, and below it the six letters that
    // `to_candle` reads. A field newly read there must be added here to get the same check.
    return path.empty() ? k == "results" : (k == "t" || k == "o" || k == "h" || k == "l" || k == "c" || k == "v");
  };
  auto parsed = sjson::parse(body, known);
  if (!parsed) return err("error decoding response body: " + parsed.message());
  const sjson::Json& j = *parsed;
  if (!j.is_object())
    return err(fmt::format("error decoding response body: invalid type: {}, expected struct AggResp", j.type_name()));
  std::vector<Candle> out;
  auto res = j.find("results");
  // Absent or null results are an ordinary answer, an empty list; the caller decides whether that
  // is an error, as `fetch_latest` does.
  if (res == j.end() || res->is_null()) return out;
  if (!res->is_array())
    return err(fmt::format("error decoding response body: invalid type: {}, expected a sequence", res->type_name()));
  out.reserve(res->size());
  // One bad bar fails the whole answer, so a partly decoded series is never returned.
  for (const auto& bar : *res) {
    auto c = to_candle(bar);
    if (!c) return err("error decoding response body: " + c.message());
    out.push_back(*c);
  }
  return out;
}

rt::awaitable<Result<std::vector<Candle>>> fetch_aggs(std::string ticker) {
  auto key = config::polygon_key();
  if (!key) co_return err("POLYGON_API_KEY not set");
  net::Request r = aggs_request(ticker, "minute", 7, *key);
  // Seven days back and today span eight dates, at most 8 x 1440 = 11520 minute bars, which fits
  // under the limit of 50000. Ascending order puts the oldest first.
  r.param("adjusted", "true").param("sort", "asc").param("limit", "50000").timeout_secs(kAggsTimeoutSecs);
  auto resp = co_await net::fetch(std::move(r));
  if (!resp) co_return resp.error();
  if (!resp->success()) co_return err(net::status_error(resp->status));
  co_return parse_aggs(resp->body);
}

rt::awaitable<Result<Candle>> fetch_latest(std::string ticker) {
  auto key = config::polygon_key();
  if (!key) co_return err("POLYGON_API_KEY not set");
  net::Request r = aggs_request(ticker, "minute", 4, *key);
  // Descending order with a limit of 1 makes the single bar the newest; ascending would give the
  // oldest of the window.
  r.param("adjusted", "true").param("sort", "desc").param("limit", "1").timeout_secs(kLatestTimeoutSecs);
  auto resp = co_await net::fetch(std::move(r));
  if (!resp) co_return resp.error();
  if (!resp->success()) co_return err(net::status_error(resp->status));
  auto bars = parse_aggs(resp->body);
  if (!bars) co_return bars.error();
  if (bars->empty()) co_return err("no recent bar");
  co_return bars->front();
}

rt::awaitable<std::string> probe() {
  auto key = config::polygon_key();
  if (!key) co_return std::string(kNoKey);
  net::Request r = aggs_request("AAPL", "day", 7, *key);
  // A redirect is answered like any other status, never taken for a network failure.
  r.param("adjusted", "true").param("limit", "1").timeout_secs(kProbeTimeoutSecs).redirects(false);
  // fetch_attempt also reports the kind of failure, which is needed to tell a timeout from the
  // rest.
  net::Attempt attempt = co_await net::fetch_attempt(std::move(r));
  auto& resp = attempt.result;
  if (!resp) co_return std::string(attempt.kind == net::FailKind::Timeout ? kTimedOut : kOffline);
  const long s = resp->status;
  // The body is not parsed, so a success status without any bars still counts as connected.
  if (resp->success()) co_return std::string(kConnected);
  if (s == 401 || s == 403) co_return std::string(kRejected);
  if (s == 429) co_return std::string(kRateLimited);
  co_return fmt::format("Polygon returned HTTP {}", s);
}

}  // namespace lode::polygon
