// R|Protocol frame reading on one core: template_of plus the strict decode, beside
// libprotobuf's plain parse of the same bytes (the cost of strictness).
// Aims: 5 million DepthByOrder entries a second; a 90-day minute replay (129,600 bar
// messages) read in at most 100 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "rithmic/rti.hpp"

namespace rti = lode::rithmic::rti;

namespace {

// Builds one message whose eight repeated fields each get one value per pass, so they stay the
// same length and index i in each belongs to entry i. With entries at 0 only the single fields are
// set.
std::string depth_frame(int entries) {
  rti::DepthByOrder d;
  d.set_symbol("ESZ5");
  d.set_exchange("CME");
  d.set_sequence_number(123456789);
  d.set_ssboe(1765700000);
  d.set_usecs(123456);
  for (int i = 0; i < entries; ++i) {
    // Entry 1 gets "6412" followed by 1000037, the same id that trade_frame carries. The step of
    // 37 makes each id in a frame distinct.
    d.add_exchange_order_id("6412" + std::to_string(1000000 + i * 37));
    d.add_transaction_type(1 + i % 2);
    d.add_update_type(1 + i % 3);
    // The ull suffix does the sum in 64 bits, since 9,000,000,000 does not fit in 32.
    d.add_depth_order_priority(9000000000ull + i);
    // Walks 16 levels a quarter apart, 5000.25 up to 5004.00, and entry 16 is back at 5000.25.
    d.add_depth_price(5000.25 + 0.25 * (i % 16));
    d.add_depth_size(1 + i % 7);
    d.add_prev_depth_price(5000.0);
    d.add_prev_depth_price_flag(i % 4 == 0);
  }
  return rti::encode(d);
}

std::string trade_frame() {
  rti::LastTrade t;
  t.set_trade_price(5000.25);
  t.set_trade_size(3);
  t.set_volume(1234567);
  t.set_symbol("ESZ5");
  t.set_exchange("CME");
  t.set_aggressor(1);
  t.set_presence_bits(7);
  t.set_ssboe(1765700000);
  t.set_usecs(123456);
  t.set_source_ssboe(1765700000);
  t.set_source_nsecs(123456789);
  t.set_exchange_order_id("64121000037");
  return rti::encode(t);
}

// Only the marker and the volume depend on i. The marker moves on by 60 a bar, and at i = 129,599
// it is 1,773,475,940, still within a 32-bit int.
std::string bar_frame(int i) {
  rti::ResponseTimeBarReplay b;
  b.set_symbol("ESZ5");
  b.set_exchange("CME");
  b.set_marker(1765700000 + i * 60);
  b.set_open_price(5000.25);
  b.set_high_price(5001.5);
  b.set_low_price(4999.75);
  b.set_close_price(5000.75);
  b.set_volume(1200 + i % 100);
  b.set_num_trades(300);
  b.set_period("1");
  b.set_type(2);
  b.set_request_key("rq-1");
  b.add_rp_code("0");
  return rti::encode(b);
}

template <class M>
void strict(benchmark::State& state, const std::string& frame, int entries) {
  // One message object serves all iterations, so building and destroying it is not part of the
  // time.
  M m;
  for (auto _ : state) {
    auto id = rti::template_of(frame);
    // Marks the result as used, so that the optimiser cannot drop the call being measured.
    benchmark::DoNotOptimize(id);
    auto s = rti::decode_into(frame, m);
    benchmark::DoNotOptimize(s);
  }
  // One iteration reads one frame, so the items rate is frames a second. Entries get a counter of
  // their own below, which frames without entries leave out by passing 0.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
  if (entries > 0)
    state.counters["entries/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * entries, benchmark::Counter::kIsRate);
}

template <class M>
void plain(benchmark::State& state, const std::string& frame, int entries) {
  // Kept outside the loop as in strict, so both sides are timed on a reused message and the
  // difference comes from the reading.
  M m;
  for (auto _ : state) {
    bool ok = m.ParseFromArray(frame.data(), static_cast<int>(frame.size()));
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
  if (entries > 0)
    state.counters["entries/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * entries, benchmark::Counter::kIsRate);
}

// The frame is a temporary made before the call and lives until it returns, so the reference held
// by strict stays valid. Encoding it comes before the timed loop.
void BM_RtiDepthStrict(benchmark::State& s) { strict<rti::DepthByOrder>(s, depth_frame(s.range(0)), s.range(0)); }
void BM_RtiDepthPlain(benchmark::State& s) { plain<rti::DepthByOrder>(s, depth_frame(s.range(0)), s.range(0)); }
void BM_RtiTradeStrict(benchmark::State& s) { strict<rti::LastTrade>(s, trade_frame(), 0); }
void BM_RtiTradePlain(benchmark::State& s) { plain<rti::LastTrade>(s, trade_frame(), 0); }
void BM_RtiBarStrict(benchmark::State& s) { strict<rti::ResponseTimeBarReplay>(s, bar_frame(1), 0); }
void BM_RtiBarPlain(benchmark::State& s) { plain<rti::ResponseTimeBarReplay>(s, bar_frame(1), 0); }

// A whole 90-day minute replay: 129,600 bar messages read one after another.
void BM_RtiReplay90Days(benchmark::State& state) {
  // All frames are encoded before the loop, so only the reading is timed.
  std::vector<std::string> frames;
  frames.reserve(129'600);
  for (int i = 0; i < 129'600; ++i) frames.push_back(bar_frame(i));
  rti::ResponseTimeBarReplay m;
  for (auto _ : state) {
    // The sum gives the decoded messages a use. When every bar is read it is 161,935,200: each run
    // of 100 bars adds 124,950, and there are 1,296 runs.
    std::int64_t volume = 0;
    for (const auto& f : frames) {
      auto id = rti::template_of(f);
      // The id is tested for presence before it is dereferenced, and only a frame with the bar
      // replay id goes on to the decode.
      if (!id || *id != rti::kResponseTimeBarReplay) continue;
      if (rti::decode_into(f, m).ok()) volume += static_cast<std::int64_t>(m.volume());
    }
    benchmark::DoNotOptimize(volume);
  }
  state.SetItemsProcessed(state.iterations() * 129'600);
}

}  // namespace

// The argument is the number of entries in the frame. Strict and plain take the same three sizes,
// so their results can be compared pair by pair.
BENCHMARK(BM_RtiDepthStrict)->Arg(1)->Arg(6)->Arg(32);
BENCHMARK(BM_RtiDepthPlain)->Arg(1)->Arg(6)->Arg(32);
BENCHMARK(BM_RtiTradeStrict);
BENCHMARK(BM_RtiTradePlain);
BENCHMARK(BM_RtiBarStrict);
BENCHMARK(BM_RtiBarPlain);
// One iteration is the whole replay, so the reported time compares directly with the 100 ms aim.
BENCHMARK(BM_RtiReplay90Days)->Unit(benchmark::kMillisecond);
