#include "alpaca/bars.hpp"

#include <chrono>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "net/endpoints.hpp"

namespace lode::alpaca {

namespace {

const net::Endpoint kData{"alpaca.data", "https://data.alpaca.markets"};

struct Cell {
  std::mutex mu;
  std::optional<Store> store;
};
Cell& CELL() {
  static Cell c;
  return c;
}

std::optional<KeyPair> current_pair() {
  Store s = load();
  return s.paper_mode ? s.paper : s.live;
}

std::string ticker_segment(std::string_view t) { return net::percent_encode(t); }

std::optional<std::int64_t> rfc3339_secs(const std::string& t) {
  auto parsed = parse_time(t);
  if (!parsed) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(*parsed).time_since_epoch().count();
}

std::optional<Candle> to_candle(const nlohmann::json& b) {
  if (!b.is_object() || !b.contains("t") || !b["t"].is_string()) return std::nullopt;
  auto t = rfc3339_secs(b["t"].get<std::string>());
  if (!t) return std::nullopt;
  auto f = [&](const char* k) { return b.contains(k) && b[k].is_number() ? b[k].get<double>() : 0.0; };
  return Candle{*t, f("o"), f("h"), f("l"), f("c"), f("v")};
}

}  // namespace

Store load() {
  // The account layer owns the keychain item; until it lands nothing is stored.
  auto& c = CELL();
  std::lock_guard lk(c.mu);
  return c.store.value_or(Store{});
}

bool is_connected() {
  Store s = load();
  return s.paper.has_value() || s.live.has_value();
}

net::Request authed(net::Method method, std::string url, const KeyPair& pair) {
  net::Request r;
  r.method = method;
  r.url = std::move(url);
  r.sensitive_header("APCA-API-KEY-ID", pair.key).sensitive_header("APCA-API-SECRET-KEY", pair.secret);
  r.timeout_secs(kDataTimeoutSecs);
  return r;
}

Result<net::Response> ok_or_bail(net::Response resp) {
  if (resp.success()) return resp;
  auto j = nlohmann::json::parse(resp.body, nullptr, /*allow_exceptions=*/false);
  if (j.is_object() && j.contains("message") && j["message"].is_string())
    return err(j["message"].get<std::string>());
  if (!resp.body.empty()) {
    // At most 160 characters, never cutting a UTF-8 sequence.
    std::size_t n = 0, chars = 0;
    while (n < resp.body.size() && chars < 160) {
      ++n;
      while (n < resp.body.size() && (static_cast<unsigned char>(resp.body[n]) & 0xC0) == 0x80) ++n;
      ++chars;
    }
    return err(resp.body.substr(0, n));
  }
  return err(fmt::format("Alpaca returned {}", resp.status));
}

Result<std::vector<Candle>> parse_bars(std::string_view body) {
  auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return err("error decoding response body: expected struct HistBars");
  std::vector<Candle> out;
  auto b = j.find("bars");
  if (b == j.end() || b->is_null()) return out;
  if (!b->is_array()) return err("error decoding response body: invalid type for `bars`");
  for (const auto& bar : *b)
    if (auto c = to_candle(bar)) out.push_back(*c);
  return out;
}

rt::awaitable<Result<std::vector<Candle>>> bars(std::string ticker) {
  auto pair = current_pair();
  if (!pair) co_return err(kNoAccount);
  using namespace std::chrono;
  const auto day = floor<days>(clock::now()) - days(7);
  const year_month_day ymd(day);
  const std::string start = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  net::Request r = authed(net::Method::Get,
                          fmt::format("{}/v2/stocks/{}/bars", kData.url(), ticker_segment(ticker)), *pair);
  r.param("timeframe", "1Min").param("start", start).param("limit", "10000").param("feed", "iex").param("sort", "asc");
  auto resp = co_await net::fetch(std::move(r));
  if (!resp) co_return resp.error();
  auto ok = ok_or_bail(std::move(*resp));
  if (!ok) co_return ok.error();
  co_return parse_bars(ok->body);
}

rt::awaitable<Result<Candle>> latest_bar(std::string ticker) {
  auto pair = current_pair();
  if (!pair) co_return err(kNoAccount);
  net::Request r = authed(net::Method::Get,
                          fmt::format("{}/v2/stocks/{}/bars", kData.url(), ticker_segment(ticker)), *pair);
  r.param("timeframe", "1Min").param("limit", "1").param("feed", "iex").param("sort", "desc");
  auto resp = co_await net::fetch(std::move(r));
  if (!resp) co_return resp.error();
  auto ok = ok_or_bail(std::move(*resp));
  if (!ok) co_return ok.error();
  auto j = nlohmann::json::parse(ok->body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) co_return err("error decoding response body: expected struct HistBars");
  auto b = j.find("bars");
  if (b == j.end() || !b->is_array() || b->empty()) co_return err("no recent bar");
  const auto& first = b->front();
  if (!first.is_object() || !first.contains("t") || !first["t"].is_string())
    co_return err("error decoding response body: missing field `t`");
  auto c = to_candle(first);
  if (!c) co_return err(fmt::format("invalid RFC 3339 time '{}'", first["t"].get<std::string>()));
  co_return *c;
}

namespace testing {
void set_store(std::optional<Store> s) {
  auto& c = CELL();
  std::lock_guard lk(c.mu);
  c.store = std::move(s);
}
}  // namespace testing

}  // namespace lode::alpaca
