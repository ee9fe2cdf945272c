/*
 * Exposes the forecast service as two commands in a static table. Candle JSON is parsed before any
 * request goes out, and a failure at either step becomes the command's error. The probe's outcome
 * is plain text, so even an unreachable service is answered as a successful JSON string.
 */
#include "forecast/commands.hpp"

#include <cstdint>

#include "forecast/forecast.hpp"

namespace lode::forecast {

namespace {

using cmd::Json;

struct LoadForecast {
  Json candles;
  std::uint32_t horizon = 0;
};
constexpr auto kLoadForecast = cmd::fields(cmd::field("candles", &LoadForecast::candles, cmd::Type::Candles),
                                           cmd::field("horizon", &LoadForecast::horizon));

rt::awaitable<Result<Json>> cmd_load_forecast(cmd::Ctx, LoadForecast a) {
  auto candles = market::candles_from_json(a.candles);
  if (!candles) co_return candles.error();
  // Named before the co_await because g++ 12 can destroy temporaries inside a co_await expression
  // twice.
  auto op = forecast(std::move(*candles), a.horizon);
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return market::to_json(*r);
}

rt::awaitable<Result<Json>> cmd_probe_kronos(cmd::Ctx, cmd::NoArgs) {
  std::string text = co_await probe();
  co_return Json(std::move(text));
}

constexpr cmd::Entry kRows[] = {
    cmd::async_row<kLoadForecast, &cmd_load_forecast>("load_forecast"),
    cmd::async_row<cmd::kNoArgs, &cmd_probe_kronos>("probe_kronos"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::forecast
