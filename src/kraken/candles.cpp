#include "kraken/candles.hpp"

#include <charconv>
#include <chrono>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "kraken/endpoints.hpp"
#include "net/http.hpp"

namespace lode::kraken {

namespace {

std::optional<double> read_number(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return d;
}

double number_or_zero(const nlohmann::json& row, std::size_t i) {
  if (i >= row.size() || !row[i].is_string()) return 0;
  return read_number(row[i]).value_or(0);
}

}  // namespace

std::int64_t now_ms() {
  auto ms = clock::unix_millis();
  return ms < 0 ? 0 : ms;
}

std::optional<std::string> ohlc_pair_of(std::string_view symbol) {
  if (symbol.starts_with("tt:")) {
    std::string_view rest = symbol.substr(3);
    const auto slash = rest.find('/');
    std::string_view base = rest.substr(0, slash);
    std::string_view quote = "USD";
    if (slash != std::string_view::npos) {
      quote = rest.substr(slash + 1);
      quote = quote.substr(0, quote.find('/'));
    }
    if (base.empty()) return std::nullopt;
    return (base == "BTC" ? std::string("XBT") : std::string(base)) + std::string(quote);
  }
  constexpr std::string_view pre = "kraken:PF_";
  if (symbol.starts_with(pre) && symbol.ends_with("USD") && symbol.size() > pre.size() + 3)
    return std::string(symbol.substr(pre.size(), symbol.size() - pre.size() - 3)) + "USD";
  return std::nullopt;
}

Result<std::vector<Candle>> parse_candles(std::string_view body) {
  auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return err("Kraken charts: invalid answer");
  std::vector<Candle> out;
  auto rows = j.find("candles");
  if (rows == j.end() || !rows->is_array()) return out;
  for (const auto& r : *rows) {
    if (!r.is_object() || !r.contains("time") || !r["time"].is_number_integer()) continue;
    Candle c;
    c.time = r["time"].get<std::int64_t>() / 1000;
    auto f = [&](const char* k) { return r.contains(k) ? read_number(r[k]).value_or(0) : 0.0; };
    c.open = f("open");
    c.high = f("high");
    c.low = f("low");
    c.close = f("close");
    c.volume = f("volume");
    out.push_back(c);
  }
  return out;
}

rt::awaitable<Result<std::vector<Candle>>> candles(std::string product, std::optional<std::uint32_t> days) {
  const std::int64_t to = now_ms() / 1000;
  const std::int64_t minutes = (days && *days <= 1) ? 1'440 : 1'900;
  net::Request r =
      net::get(fmt::format("{}/api/charts/v1/trade/{}/1m", endpoints::charts(), net::percent_encode(product)));
  r.param("from", std::to_string(to - minutes * 60)).param("to", std::to_string(to)).timeout_secs(kCandlesTimeoutSecs);
  auto resp = co_await net::fetch(std::move(r));
  if (!resp) co_return resp.error();
  if (!resp->success()) co_return err(fmt::format("Kraken charts returned {}", net::status_line(resp->status)));
  co_return parse_candles(resp->body);
}

Result<std::vector<Candle>> parse_daily(std::string_view body, std::int64_t now) {
  auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return err("error decoding response body: expected value");
  if (j.is_object()) {
    auto e = j.find("error");
    if (e != j.end() && e->is_array() && !e->empty()) {
      for (const auto& x : *e)
        if (x.is_string()) return err("Kraken OHLC: " + x.get<std::string>());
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
  const std::int64_t today = now / 86'400'000 * 86'400;
  std::vector<Candle> out;
  for (const auto& row : *rows) {
    if (!row.is_array() || row.size() < 5 || !row[0].is_number_integer()) continue;
    const std::int64_t t = row[0].get<std::int64_t>();
    if (t >= today || !row[4].is_string()) continue;
    auto close = read_number(row[4]);
    if (!close || !(*close > 0)) continue;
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
  auto bars = parse_daily(resp->body, now_ms());
  if (bars) log::info("kraken", "daily OHLC {}: {} bars", pair, bars->size());
  co_return bars;
}

}  // namespace lode::kraken
