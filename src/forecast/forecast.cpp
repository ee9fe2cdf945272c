/*
 * Talks to the Kronos sidecar over HTTP: one call posts past candles and reads predicted ones
 * back, the other turns a health request into a status text. Both append their path to the
 * configured base once its trailing slashes are cut. A transport failure or non-success status
 * ends the forecast as an error before the body is read, whereas the probe words it as text.
 */
#include "forecast/forecast.hpp"

#include <fmt/format.h>

#include "config/config.hpp"
#include "net/http.hpp"
#include "net/http_control.hpp"

namespace lode::forecast {

namespace {

constexpr long kForecastTimeoutSecs = 120;
constexpr long kProbeTimeoutSecs = 5;

}  // namespace

// An empty base, or one made only of slashes, comes back empty.
std::string trim_base(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Result<std::vector<Candle>> read_forecast(std::string_view body) {
  using Json = market::Json;
  // With exceptions off, malformed text gives a discarded value instead of throwing, so it can be
  // returned as an error.
  Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded()) return err("error decoding response body: not JSON");
  const Json* list = nullptr;
  if (doc.is_object()) {
    auto it = doc.find("forecast");
    if (it == doc.end()) return err("error decoding response body: missing field `forecast`");
    list = &*it;
  } else if (doc.is_array() && doc.size() == 1) {
    // The positional form: [[c1, c2]] yields the list [c1, c2], while a bare [c1, c2] has two
    // elements and is refused below.
    list = &doc[0];
  } else {
    return err(
        fmt::format("error decoding response body: invalid type: {}, expected struct ForecastResp", doc.type_name()));
  }
  auto candles = market::candles_from_json(*list);
  if (!candles) return err("error decoding response body: " + candles.message());
  return candles;
}

rt::awaitable<Result<std::vector<Candle>>> forecast(std::vector<Candle> candles, std::uint32_t horizon) {
  // Written once, compactly, candles first.
  std::string body = "{\"candles\":" + market::json_text(candles) + ",\"horizon\":" + std::to_string(horizon) + "}";
  net::Request req = net::post(trim_base(config::kronos_url()) + "/forecast");
  req.text(std::move(body), "application/json").timeout_secs(kForecastTimeoutSecs);
  net::answers_when_done(req);
  auto resp = co_await net::fetch(std::move(req));
  if (!resp) co_return resp.error();
  if (!resp->success()) co_return err(net::status_error(resp->status));
  co_return read_forecast(resp->body);
}

rt::awaitable<std::string> probe() {
  net::Request req = net::get(trim_base(config::kronos_url()) + "/health");
  req.timeout_secs(kProbeTimeoutSecs);
  net::Attempt a = co_await net::fetch_attempt(std::move(req));
  if (!a.result) {
    // Only a timeout is told apart; other transport failures count as no sidecar.
    if (a.kind == net::FailKind::Timeout) co_return std::string("Timed out reaching the Kronos sidecar");
    co_return std::string("No Kronos sidecar (start agent/kronos_server.py)");
  }
  const net::Response& r = *a.result;
  if (!r.success()) co_return fmt::format("Sidecar returned HTTP {}", r.status);
  auto doc = r.json();
  if (!doc) co_return std::string("Sidecar responded oddly");
  if (doc->is_object()) {
    auto it = doc->find("installed");
    // The type is checked before get<bool>(), which throws on a non-boolean. A missing, false or
    // non-boolean `installed` falls through to the not-installed text.
    if (it != doc->end() && it->is_boolean() && it->get<bool>()) co_return std::string("Connected — Kronos ready");
  }
  co_return std::string("Sidecar up, but Kronos not installed (pip install)");
}

}  // namespace lode::forecast
