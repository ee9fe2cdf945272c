// DXLink FEED_DATA frames on one core, from frame text to the event payload texts the
// interface receives: parse, decode by field position, write each payload.
// Aim: a 10,000-row frame in under 10 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "tasty_options/stream.hpp"
#include "tasty_stream/dxlink.hpp"

namespace ts = lode::tasty_stream;

namespace {

constexpr int kSymbols = 50;

// Wraps at kSymbols, so row 50 is SYM0 again. The frame and the maps in run both name symbols
// through here, which is why each row finds its entry.
std::string sym(int i) { return "SYM" + std::to_string(i % kSymbols); }

// One FEED_DATA frame of `rows` rows of `type`, values in the order of `fields`.
std::string frame(const std::string& type, int rows, const std::vector<std::string>& fields) {
  // One flat array with no mark between rows: the values of row 0, then those of row 1, and so on.
  // A reader can split it only with the same field list, in the same order, that wrote it.
  ts::Json values = ts::Json::array();
  for (int i = 0; i < rows; ++i) {
    for (const auto& f : fields) {
      if (f == "eventSymbol")
        values.push_back(type == "Candle" ? ts::candle_symbol(sym(i)) : sym(i));
      else if (f == "time")
        values.push_back(1700000000000LL + 60000LL * i);
      else if (f == "tickDirection")
        values.push_back(i % 2 ? "UP" : "ZERO_DOWN");
      else if (f == "bidSize" || f == "askSize" || f == "size" || f == "volume")
        values.push_back(1 + i % 9);
      else
        values.push_back(100.25 + 0.25 * (i % 40));
    }
  }
  return ts::msg(ts::Json{{"type", "FEED_DATA"}, {"channel", 3}, {"data", ts::Json::array({type, values})}});
}

// `tree`: each payload built as the JSON tree the shell's emit takes, then written out.
void run(benchmark::State& state, const std::string& type, int rows, bool reordered, bool tree = false) {
  ts::FieldLists fields = ts::live_fields();
  if (reordered) {
    auto& f = fields[type];
    // The first field keeps its place and the rest are turned round, so a, b, c, d becomes a, d,
    // c, b. This must come before the frame is built, since the frame and the decoder both follow
    // this list.
    std::reverse(f.begin() + 1, f.end());  // what a server's FEED_CONFIG may answer
  }
  const std::string text = frame(type, rows, fields[type]);
  // Candle rows carry the candle_symbol form of a name, so they need a map keyed by that form.
  // Both maps are filled whatever the type.
  ts::SymbolMap trades, candles;
  for (int i = 0; i < kSymbols; ++i) {
    trades[sym(i)] = "stock:" + sym(i);
    candles[ts::candle_symbol(sym(i))] = "stock:" + sym(i);
  }
  ts::Decoded out;
  std::string payload;
  std::size_t events = 0;
  // Taken after the frame and maps are built, so their allocations are not counted.
  const std::size_t allocs0 = benchalloc::count.load();
  for (auto _ : state) {
    const ts::Json m = ts::Json::parse(text);
    // out is reused between passes. Without the clear, the events of earlier frames would be
    // counted again below and the row check would fail.
    out.clear();
    ts::decode_feed_data(m["data"], fields, trades, candles, 1700000000, out);
    if (tree) {
      for (const auto& t : out.trades) payload = ts::to_json(t).dump();
      for (const auto& q : out.quotes) payload = ts::to_json(q).dump();
      for (const auto& c : out.candles) payload = ts::to_json(c).dump();
    } else {
      // append_json adds to the end of the string, so it is cleared before each payload. Reusing
      // one string lets its storage carry over, where the tree branch makes a new string each
      // time.
      for (const auto& t : out.trades) payload.clear(), ts::append_json(payload, t);
      for (const auto& q : out.quotes) payload.clear(), ts::append_json(payload, q);
      for (const auto& c : out.candles) payload.clear(), ts::append_json(payload, c);
    }
    events += out.trades.size() + out.quotes.size() + out.candles.size();
    benchmark::DoNotOptimize(payload);
  }
  const double iters = static_cast<double>(state.iterations());
  // Each row must come out as exactly one event, or the rates would describe work that was not
  // done. For 10,000 rows and 50 iterations that is 500,000 events.
  if (events != static_cast<std::size_t>(rows) * state.iterations()) state.SkipWithError("rows lost");
  state.counters["frames/s"] = benchmark::Counter(iters, benchmark::Counter::kIsRate);
  state.counters["rows/s"] = benchmark::Counter(iters * rows, benchmark::Counter::kIsRate);
  // Averages over the whole path, so the parse and the decode count here as well as the payload
  // writing.
  state.counters["allocs/row"] = static_cast<double>(benchalloc::count.load() - allocs0) / (iters * rows);
}

void BM_DxlinkQuotes10k(benchmark::State& s) { run(s, "Quote", 10000, false); }
void BM_DxlinkTrades10k(benchmark::State& s) { run(s, "Trade", 10000, false); }
void BM_DxlinkCandles6k(benchmark::State& s) { run(s, "Candle", 6000, false); }
void BM_DxlinkQuotes10kReordered(benchmark::State& s) { run(s, "Quote", 10000, true); }
void BM_DxlinkTrades10kReordered(benchmark::State& s) { run(s, "Trade", 10000, true); }
void BM_DxlinkCandles6kReordered(benchmark::State& s) { run(s, "Candle", 6000, true); }
// Same frame as BM_DxlinkQuotes10k, so the gap between the two is the cost of building a tree for
// each payload.
void BM_DxlinkQuotes10kTree(benchmark::State& s) { run(s, "Quote", 10000, false, true); }

// A full option chain on screen: 400 strikes, a call and a put each, first their Greeks
// then their Quotes, each message to one "tasty-opt-frame" payload text.
void BM_OptionsChainFrames(benchmark::State& state) {
  namespace to = lode::tasty_options;
  const ts::FieldLists fields = to::option_fields();
  auto chain_frame = [&](const std::string& type) {
    ts::Json values = ts::Json::array();
    // Gives 800 rows, the call before the put at each strike, from .SPY250117C400 to
    // .SPY250117P799.
    for (int k = 0; k < 400; ++k)
      for (const char cp : {'C', 'P'}) {
        const std::string sym = ".SPY250117" + std::string(1, cp) + std::to_string(400 + k);
        for (const auto& f : fields.at(type)) {
          if (f == "eventSymbol")
            values.push_back(sym);
          else if (f == "delta")
            values.push_back(cp == 'C' ? 0.5 : -0.5);
          else
            values.push_back(0.01 * (1 + k % 50));
        }
      }
    return ts::msg(ts::Json{{"type", "FEED_DATA"}, {"channel", 7}, {"data", ts::Json::array({type, values})}});
  };
  // Both frames are written once, ahead of the timed loop, with the field lists that decode_frame
  // is given later.
  const std::string greeks = chain_frame("Greeks"), quotes = chain_frame("Quote");
  std::size_t rows = 0;
  const std::size_t allocs0 = benchalloc::count.load();
  for (auto _ : state) {
    for (const std::string* text : {&greeks, &quotes}) {
      const ts::Json m = ts::Json::parse(*text);
      // A new frame for each message, so the sizes added below belong to that message alone and
      // its payload holds nothing of the one before.
      to::OptFrame f;
      to::decode_frame(m["data"], fields, f);
      rows += f.greeks.size() + f.quotes.size();
      std::string payload = to::to_json(f).dump();
      benchmark::DoNotOptimize(payload);
    }
  }
  const double iters = static_cast<double>(state.iterations());
  // 1600 is 400 strikes times two sides times two messages. The allocations below are shared over
  // the same number.
  if (rows != 1600 * state.iterations()) state.SkipWithError("rows lost");
  state.counters["chains/s"] = benchmark::Counter(iters, benchmark::Counter::kIsRate);
  state.counters["allocs/row"] = static_cast<double>(benchalloc::count.load() - allocs0) / (iters * 1600);
}

}  // namespace

// One iteration is a whole chain, both messages together, whereas in the Dxlink benchmarks it is a
// single frame.
BENCHMARK(BM_OptionsChainFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DxlinkQuotes10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DxlinkTrades10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DxlinkCandles6k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DxlinkQuotes10kReordered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DxlinkTrades10kReordered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DxlinkCandles6kReordered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DxlinkQuotes10kTree)->Unit(benchmark::kMillisecond);
