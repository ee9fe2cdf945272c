#include "databento/recent_bars.hpp"

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lode::databento {

namespace {

struct Series {
  std::map<std::int64_t, Candle> bars;
  // The newest folded trade's event time and how many trades were folded at exactly that
  // time: where the next session's replay catches up.
  bool has_newest = false;
  std::uint64_t newest = 0;
  std::uint32_t at_newest = 0;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Recent {
  std::mutex mu;
  std::unordered_map<std::string, Series, StringHash, std::equal_to<>> map;
};

Recent& RECENT() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& r = *new Recent();
  return r;
}

// Under the lock. Creates the series on first use and evicts one other symbol when the
// window grows past its bound.
Series& series_for(Recent& r, std::string_view symbol) {
  auto it = r.map.find(symbol);
  if (it != r.map.end()) return it->second;
  return r.map.emplace(std::string(symbol), Series{}).first->second;
}

void fold_into(Series& s, std::int64_t minute, double price, double size) {
  // Most trades land in the newest bar.
  auto it = s.bars.empty() ? s.bars.end() : std::prev(s.bars.end());
  if (it == s.bars.end() || it->first != minute) it = s.bars.find(minute);
  if (it != s.bars.end()) {
    Candle& c = it->second;
    if (price > c.high) c.high = price;
    if (price < c.low) c.low = price;
    c.close = price;
    c.volume += size;
  } else {
    s.bars.emplace(minute, Candle{minute, price, price, price, price, size});
  }
  const std::int64_t limit = minute - kRecentSpanSecs;
  while (!s.bars.empty() && s.bars.begin()->first < limit) s.bars.erase(s.bars.begin());
}

void evict(Recent& r, std::string_view keep) {
  if (r.map.size() <= kRecentMaxSymbols) return;
  auto victim = r.map.end();
  std::int64_t oldest = 0;
  for (auto it = r.map.begin(); it != r.map.end(); ++it) {
    if (it->first == keep) continue;
    // A series always holds a bar once folded; an empty one goes first.
    const std::int64_t newest = it->second.bars.empty() ? INT64_MIN : std::prev(it->second.bars.end())->first;
    if (victim == r.map.end() || newest < oldest) {
      victim = it;
      oldest = newest;
    }
  }
  if (victim != r.map.end()) r.map.erase(victim);
}

std::int64_t minute_of(std::uint64_t ts_event) {
  return static_cast<std::int64_t>(ts_event / 1'000'000'000ull) / 60 * 60;
}

}  // namespace

void recent_fold(std::string_view symbol, std::int64_t minute, double price, double size) {
  Recent& r = RECENT();
  std::lock_guard lk(r.mu);
  fold_into(series_for(r, symbol), minute, price, size);
  evict(r, symbol);
}

bool recent_fold_trade(std::string_view symbol, std::uint64_t ts_event, double price, double size, ReplayCursor& cur) {
  Recent& r = RECENT();
  std::lock_guard lk(r.mu);
  auto it = r.map.find(symbol);
  if (!cur.started) {
    cur.started = true;
    cur.caught_up = it == r.map.end() || !it->second.has_newest;
    if (!cur.caught_up) {
      cur.newest = it->second.newest;
      cur.skip = it->second.at_newest;
    }
  }
  if (!cur.caught_up) {
    // The gateway replays in event-time order: everything up to the newest trade already
    // folded was seen by an earlier session.
    if (ts_event < cur.newest) return false;
    if (ts_event == cur.newest && cur.skip > 0) {
      --cur.skip;
      return false;
    }
    cur.caught_up = true;
  }
  Series& s = it != r.map.end() ? it->second : series_for(r, symbol);
  fold_into(s, minute_of(ts_event), price, size);
  if (!s.has_newest || ts_event > s.newest) {
    s.has_newest = true;
    s.newest = ts_event;
    s.at_newest = 1;
  } else if (ts_event == s.newest) {
    ++s.at_newest;
  }
  evict(r, symbol);
  return true;
}

std::vector<Candle> recent_bars(std::string_view symbol) {
  Recent& r = RECENT();
  std::vector<Candle> out;
  std::lock_guard lk(r.mu);
  auto it = r.map.find(symbol);
  if (it == r.map.end()) return out;
  out.reserve(it->second.bars.size());
  for (const auto& [t, c] : it->second.bars) out.push_back(c);
  return out;
}

Result<Json> cmd_databento_recent_bars(cmd::Ctx&, RecentBars& args) { return to_json(recent_bars(args.symbol)); }

namespace recent_testing {
void reset() {
  Recent& r = RECENT();
  std::lock_guard lk(r.mu);
  r.map.clear();
}
std::size_t symbol_count() {
  Recent& r = RECENT();
  std::lock_guard lk(r.mu);
  return r.map.size();
}
}  // namespace recent_testing

}  // namespace lode::databento
