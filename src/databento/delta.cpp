/*
 * Turns a stream of trade records into signed volume per minute. fetch_delta checks the key and
 * the entitlement pause, requests the range and hands each decoded record to a DeltaFold, whose
 * map is read out by bars() once the transfer has ended. The fold has no lock, so it must not be
 * read while records still arrive.
 */
#include "databento/delta.hpp"

#include <algorithm>
#include <memory>

#include "config/config.hpp"
#include "databento/bars.hpp"
#include "databento/entitlement.hpp"
#include "databento/historical.hpp"

namespace lode::databento {

using market::DeltaBar;
template <class T>
using Aw = rt::awaitable<Result<T>>;

Status DeltaFold::add(const dbn::RecordRef& r) {
  dbn::TradeMsg m;
  // The direct read skips the general conversion. What fails here goes on to to_trade, which
  // supplies the error text.
  if (r.rtype() == dbn::rtype::kMbp0 && r.read(m)) {
    add_trade(m.hd.ts_event, m.size, m.side);
    return {};
  }
  auto t = dbn::to_trade(r);  // the decoder's own text for what this record is
  if (!t) return t.error();
  add_trade(t->hd.ts_event, t->size, t->side);
  return {};
}

void DeltaFold::add_trade(std::uint64_t ts_event, std::uint32_t size, char side) {
  // The minute's start in Unix seconds: 90'000'000'000 ns divides to minute 1, which gives 60.
  const std::int64_t minute = static_cast<std::int64_t>(ts_event / 60'000'000'000ull) * 60;
  if (minute != last_minute_ || !last_sum_) {
    // Map nodes do not move on insertion, so this pointer stays good while later minutes are
    // added.
    last_sum_ = &sums_.try_emplace(minute, 0.0).first->second;
    last_minute_ = minute;
  }
  // Any other side adds nothing, but its minute already has an entry and so still yields a bar.
  if (side == 'B')
    *last_sum_ += static_cast<double>(size);
  else if (side == 'A')
    *last_sum_ -= static_cast<double>(size);
}

std::vector<DeltaBar> DeltaFold::bars() const {
  std::vector<DeltaBar> out;
  out.reserve(sums_.size());
  for (const auto& [t, d] : sums_) out.push_back(DeltaBar{t, d});
  return out;
}

Aw<std::vector<DeltaBar>> fetch_delta(std::string symbol, UtcTime start, UtcTime end) {
  auto key = config::databento_key();
  if (!key) co_return err("DATABENTO_API_KEY not set");
  if (Status g = entitlement_gate(); !g) co_return g.error();
  auto client = HistClient::make(std::move(*key));
  if (!client) co_return client.error();
  // With now at 12:50 and end at 13:00, the request stops at 12:30.
  const UtcTime until = std::min(clock::now() - kDeltaGap, end);
  if (until <= start) co_return std::vector<DeltaBar>{};

  GetRangeParams p;
  p.symbols = {std::move(symbol)};
  p.schema = "trades";
  p.start = start;
  p.end = until;
  // Folded record by record as the body streams in; the trades are never held.
  auto fold = std::make_shared<DeltaFold>();
  RecordFn on_record = [fold](const dbn::RecordRef& r) { return fold->add(r); };
  Status s = co_await get_range(*client, std::move(p), std::move(on_record));
  if (!s) co_return entitlement_classify(s.error());
  co_return fold->bars();
}

}  // namespace lode::databento
