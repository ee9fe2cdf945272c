/*
 * Tries the stored key with a real fetch, keeping a missing key, a failed fetch and an empty
 * answer apart.
 */
#include "databento/probe.hpp"

#include <fmt/format.h>

#include "config/config.hpp"
#include "core/clock.hpp"
#include "databento/bars.hpp"

namespace lode::databento {

rt::awaitable<Result<cmd::Json>> cmd_probe_databento(cmd::Ctx, cmd::NoArgs) {
  if (!config::databento_key()) co_return err(kNoKeyText);
  const UtcTime now = clock::now();
  std::string symbol = "ES.c.0";
  // 432,000 s is 5 × 86,400, the five days the success text names.
  auto bars = co_await fetch_ohlcv(std::move(symbol), now - std::chrono::seconds(432'000), now);
  if (!bars) co_return bars.error();
  if (bars->empty()) co_return err(kNoBarsText);
  co_return cmd::Json(fmt::format("Connected. {} ES 1-min bars in the last 5 days.", bars->size()));
}

}  // namespace lode::databento
