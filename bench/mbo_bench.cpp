// The order-by-order book on one core, fed a deterministic ES-like stream: about 10,000
// resting orders over ±400 ticks, 13-digit ids, 40 % adds, 35 % changes (some moving price,
// a few flipping side, size cuts at the touch standing for trades), 25 % cancels, in
// batches of 1-32 entries, every list whole in every entry as the feed sends them. Aim: 20 million
// updates a second applied from decoded messages, and from frame bytes (read and applied) no less
// than four fifths of the rate from lists already read.
// The same stream with ids that are not decimal numbers (kept under their text) is measured too,
// and one on a 1/64 tick (ZN), whose ladder must stay as dense as ES's. Aim there: 15 million.
// An add plus a remove at any book size from 10,000 to 32,000 orders within 1.3x of the
// cheapest (BM_MboChurn), at no more than 60 bytes an order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "mbo/book.hpp"
#include "rithmic/depth.hpp"
#include "rithmic/marketdata.hpp"
#include "rithmic/rti.hpp"

namespace rti = lode::rithmic::rti;
namespace mbo = lode::mbo;

namespace {

constexpr double kTick = 0.25;
constexpr double kMid = 5000.0;

// One stream's contract: ES on quarter points, or ZN on 1/64 of a point.
struct Contract {
  double tick;
  double mid;
};
constexpr Contract kEs{kTick, kMid};
constexpr Contract kZn{1.0 / 64, 110.5};

struct Live {
  std::string id;
  double price;
  int side;  // transaction_type: 1 bid, 2 ask
  int size;
};

struct Stream {
  std::vector<rti::DepthByOrder> warm;             // builds the resting book
  std::vector<rti::DepthByOrder> msgs;             // the measured traffic
  std::vector<std::string> frames;                 // the same, as frame bytes
  std::vector<lode::rithmic::DepthFrame> decoded;  // the same, read as the ticker session reads them
  std::int64_t updates = 0;
};

class Gen {
 public:
  Gen(std::uint32_t seed, bool text_ids, Contract c) : rng_(seed), text_ids_(text_ids), c_(c) {}

  Live fresh() {
    int side = pick(2) == 0 ? 1 : 2;
    // Nearer the touch more often: the smaller of two draws.
    int ticks = 1 + static_cast<int>(std::min(pick(400), pick(400)));
    double price = side == 1 ? c_.mid - ticks * c_.tick : c_.mid + ticks * c_.tick;
    std::string id = text_ids_ ? "OB" + std::to_string(next_id_++) : std::to_string(next_id_++);
    return Live{std::move(id), price, side, 1 + static_cast<int>(pick(20))};
  }
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }

  void add(rti::DepthByOrder& m, const Live& o, int update, std::optional<double> prev = std::nullopt) {
    m.add_exchange_order_id(o.id);
    m.add_update_type(update);
    m.add_transaction_type(o.side);
    m.add_depth_price(o.price);
    m.add_depth_size(o.size);
    m.add_depth_order_priority(9'000'000'000ull + next_id_);
    m.add_prev_depth_price(prev.value_or(0));
    m.add_prev_depth_price_flag(prev.has_value());
  }

 private:
  std::mt19937 rng_;
  bool text_ids_;
  Contract c_;

 public:
  double tick() const { return c_.tick; }

 private:
  std::uint64_t next_id_ = 6'412'000'000'000ull;
};

Stream make_stream(std::int64_t updates, bool text_ids, Contract c = kEs) {
  Gen g(20251214, text_ids, c);
  Stream s;
  std::vector<Live> live;
  // The resting book.
  for (int b = 0; b < 10'000 / 32; ++b) {
    rti::DepthByOrder m;
    for (int i = 0; i < 32; ++i) {
      live.push_back(g.fresh());
      g.add(m, live.back(), 1);
    }
    s.warm.push_back(std::move(m));
  }
  while (s.updates < updates) {
    rti::DepthByOrder m;
    m.set_template_id(160);
    m.set_symbol("ESZ5");
    m.set_exchange("CME");
    int batch = 1 + static_cast<int>(g.pick(32));
    for (int i = 0; i < batch; ++i) {
      std::uint32_t r = g.pick(100);
      if (live.size() > 10'500 && r < 40) r = 80;  // keep the book near 10,000 orders
      if (live.size() < 9'500 && r >= 75) r = 0;
      if (r < 40) {
        live.push_back(g.fresh());
        g.add(m, live.back(), 1);
      } else if (r < 75) {
        Live& o = live[g.pick(static_cast<std::uint32_t>(live.size()))];
        std::uint32_t kind = g.pick(100);
        std::optional<double> prev;
        if (kind < 30) {  // moves a few ticks
          prev = o.price;
          o.price += (static_cast<int>(g.pick(7)) - 3) * g.tick();
        } else if (kind < 33) {  // flips side
          o.side = o.side == 1 ? 2 : 1;
        } else {  // a size cut, as a fill shows
          o.size = std::max(1, o.size - 1 - static_cast<int>(g.pick(3)));
        }
        g.add(m, o, 2, prev);
      } else {
        std::size_t k = g.pick(static_cast<std::uint32_t>(live.size()));
        m.add_exchange_order_id(live[k].id);
        m.add_update_type(3);
        m.add_transaction_type(live[k].side);
        m.add_depth_price(live[k].price);
        m.add_depth_size(0);
        // Every list is whole in a real frame, a cancel's entry included.
        m.add_depth_order_priority(9'000'000'000ull + k);
        m.add_prev_depth_price(0);
        m.add_prev_depth_price_flag(false);
        live[k] = std::move(live.back());
        live.pop_back();
      }
      ++s.updates;
    }
    s.frames.push_back(rti::encode(m));
    s.decoded.emplace_back();
    if (!lode::rithmic::decode_depth(s.frames.back(), s.decoded.back())) std::abort();
    s.msgs.push_back(std::move(m));
  }
  return s;
}

enum class Kind { Es, EsTextIds, Zn };

const Stream& stream(Kind k = Kind::Es) {
  static const Stream numeric = make_stream(1'000'000, false);
  static const Stream text = make_stream(1'000'000, true);
  static const Stream zn = make_stream(1'000'000, false, kZn);
  return k == Kind::Es ? numeric : k == Kind::EsTextIds ? text : zn;
}

mbo::MboBook warm_book(Kind k = Kind::Es) {
  mbo::MboBook b;
  for (const auto& m : stream(k).warm) lode::rithmic::apply_depth_events(b, m);
  return b;
}

// Applied from frames already read (the reading is measured by BM_MboApplyFromFrames).
void apply_decoded(benchmark::State& state, Kind k) {
  const Stream& s = stream(k);
  const mbo::MboBook base = warm_book(k);
  for (auto _ : state) {
    state.PauseTiming();
    mbo::MboBook b = base;
    state.ResumeTiming();
    for (const auto& m : s.decoded) lode::rithmic::apply_depth_events(b, m);
    benchmark::DoNotOptimize(b.bids().size());
  }
  state.counters["updates/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * s.updates), benchmark::Counter::kIsRate);
  state.counters["dense"] = base.bids().dense() && base.asks().dense() ? 1 : 0;
}

void BM_MboApplyDecoded(benchmark::State& state) { apply_decoded(state, Kind::Es); }
void BM_MboApplyDecodedTextIds(benchmark::State& state) { apply_decoded(state, Kind::EsTextIds); }
void BM_MboApplyDecoded64ths(benchmark::State& state) { apply_decoded(state, Kind::Zn); }

// The same traffic from messages decoded by the generated protobuf code.
void BM_MboApplyProtobufMessages(benchmark::State& state) {
  const Stream& s = stream();
  const mbo::MboBook base = warm_book();
  for (auto _ : state) {
    state.PauseTiming();
    mbo::MboBook b = base;
    state.ResumeTiming();
    for (const auto& m : s.msgs) lode::rithmic::apply_depth_events(b, m);
    benchmark::DoNotOptimize(b.bids().size());
  }
  state.counters["updates/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * s.updates), benchmark::Counter::kIsRate);
}

// Read from frame bytes and applied, as the ticker session does.
void apply_frames(benchmark::State& state, Kind k) {
  const Stream& s = stream(k);
  const mbo::MboBook base = warm_book(k);
  lode::rithmic::DepthFrame m;
  for (auto _ : state) {
    state.PauseTiming();
    mbo::MboBook b = base;
    state.ResumeTiming();
    for (const auto& f : s.frames) {
      auto read = lode::rithmic::read_frame(f, m);
      if (!read.template_id || *read.template_id != 160 || !read.depth.ok()) continue;
      lode::rithmic::apply_depth_events(b, m);
    }
    benchmark::DoNotOptimize(b.bids().size());
  }
  state.counters["updates/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * s.updates), benchmark::Counter::kIsRate);
}

// The reading alone: what the path from frames adds to the apply.
void BM_MboReadFrames(benchmark::State& state) {
  const Stream& s = stream(Kind::Es);
  lode::rithmic::DepthFrame m;
  for (auto _ : state) {
    std::size_t ids = 0;
    for (const auto& f : s.frames) {
      auto read = lode::rithmic::read_frame(f, m);
      if (!read.template_id || *read.template_id != 160 || !read.depth.ok()) continue;
      ids += m.ids.size();
    }
    benchmark::DoNotOptimize(ids);
  }
  state.counters["updates/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * s.updates), benchmark::Counter::kIsRate);
}

void BM_MboApplyFromFrames(benchmark::State& state) { apply_frames(state, Kind::Es); }
void BM_MboApplyFromFrames64ths(benchmark::State& state) { apply_frames(state, Kind::Zn); }

void BM_MboBestBidAsk(benchmark::State& state) {
  const mbo::MboBook b = warm_book();
  for (auto _ : state) {
    double bid = b.bids().best().key;
    double ask = b.asks().best().key;
    benchmark::DoNotOptimize(bid);
    benchmark::DoNotOptimize(ask);
  }
}

void BM_MboSnapshot200(benchmark::State& state) {
  const mbo::MboBook b = warm_book();
  for (auto _ : state) {
    auto s = mbo::levels_snapshot(b, 200);
    benchmark::DoNotOptimize(s);
  }
}

// The "rithmic-book" payload of a full 200 + 200 level snapshot.
void BM_MboBookJson200(benchmark::State& state) {
  mbo::MboBook b;
  for (int i = 0; i < 200; ++i) {
    b.change("b" + std::to_string(i), kMid - (i + 1) * kTick, mbo::Side::Bid, 1 + i % 40, std::nullopt);
    b.change("a" + std::to_string(i), kMid + (i + 1) * kTick, mbo::Side::Ask, 1 + i % 40, std::nullopt);
  }
  auto snap = mbo::levels_snapshot(b, 200);
  for (auto _ : state) {
    auto j = lode::rithmic::book_payload(*snap, "ES.v.0");
    benchmark::DoNotOptimize(j);
  }
}

// A 90-day minute replay: 129,600 bar messages decoded, mapped and kept in time order
// (the plant sends them ascending; a stray one is put in place).
void BM_MboReplayBarsKept(benchmark::State& state) {
  std::vector<std::string> frames;
  frames.reserve(129'600);
  for (int i = 0; i < 129'600; ++i) {
    rti::ResponseTimeBarReplay r;
    r.set_template_id(203);
    r.set_symbol("ESZ5");
    r.set_exchange("CME");
    r.set_marker(1765700000 + i * 60);
    r.set_open_price(5000.25);
    r.set_high_price(5001.5);
    r.set_low_price(4999.75);
    r.set_close_price(5000.75);
    r.set_volume(1200 + i % 100);
    r.add_user_msg("h1");
    frames.push_back(rti::encode(r));
  }
  rti::ResponseTimeBarReplay m;
  for (auto _ : state) {
    std::vector<lode::market::Candle> bars;
    bars.reserve(frames.size());
    for (const auto& f : frames) {
      auto id = rti::template_of(f);
      if (!id || *id != 203 || !rti::decode_into(f, m).ok()) continue;
      auto bar = lode::rithmic::bar_of(m);
      if (!bar) continue;
      if (bars.empty() || bars.back().time < bar->time) {
        bars.push_back(*bar);
      } else {
        auto it = std::lower_bound(bars.begin(), bars.end(), bar->time,
                                   [](const auto& c, std::int64_t t) { return c.time < t; });
        if (it != bars.end() && it->time == bar->time)
          *it = *bar;
        else
          bars.insert(it, *bar);
      }
    }
    benchmark::DoNotOptimize(bars.data());
  }
  state.SetItemsProcessed(state.iterations() * 129'600);
}

// Heap bytes held per level and per order, counted by the bench's allocation hook.
void BM_MboMemory(benchmark::State& state) {
  std::size_t levels = 0, orders = 0;
  double bytes = 0;
  for (auto _ : state) {
    std::size_t before = benchalloc::live.load();
    mbo::MboBook b = warm_book();
    bytes = static_cast<double>(benchalloc::live.load() - before);
    levels = b.bids().size() + b.asks().size();
    orders = b.order_count();
    benchmark::DoNotOptimize(b);
  }
  state.counters["levels"] = static_cast<double>(levels);
  state.counters["orders"] = static_cast<double>(orders);
  state.counters["bytes/order"] = bytes / static_cast<double>(orders);
}

// One add and one remove at N resting orders, the book's size held steady: the cost of an
// update should not depend on where the order count happens to fall. Ids climb with random gaps,
// as one instrument sees an exchange-wide sequence; the oldest order is the one to go, which
// lands anywhere in the id table. bytes/order counts the whole book's heap.
void BM_MboChurn(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::mt19937_64 rng(20251216);
  struct Add {
    std::uint32_t gap;
    double price;
    mbo::Side side;
    std::int32_t size;
  };
  std::vector<Add> adds(4096);
  for (auto& a : adds) {
    const bool bid = rng() % 2 == 0;
    const int ticks = 1 + static_cast<int>(std::min(rng() % 400, rng() % 400));
    a = Add{1 + static_cast<std::uint32_t>(rng() % 64), bid ? kMid - ticks * kTick : kMid + ticks * kTick,
            bid ? mbo::Side::Bid : mbo::Side::Ask, 1 + static_cast<std::int32_t>(rng() % 20)};
  }
  std::vector<std::uint64_t> ring(n);  // the resting ids, oldest at `pos`
  std::uint64_t next = 6'412'000'000'000ull;
  std::size_t k = 0, pos = 0;
  const std::size_t before = benchalloc::live.load();
  mbo::MboBook b;
  for (auto& id : ring) {
    const Add& a = adds[k++ & 4095];
    id = next += a.gap;
    b.change_number(id, a.price, a.side, a.size, std::nullopt);
  }
  const double bytes = static_cast<double>(benchalloc::live.load() - before);
  // The ids a few updates ahead are fetched early, as the frame path fetches a frame's ids.
  constexpr std::size_t kAhead = 4;
  std::uint64_t ahead = next;
  for (std::size_t j = 0; j < kAhead; ++j) ahead += adds[(k + j) & 4095].gap;
  for (auto _ : state) {
    b.prefetch_number(ring[pos + kAhead < n ? pos + kAhead : pos + kAhead - n]);
    b.prefetch_number(ahead += adds[(k + kAhead) & 4095].gap);
    const Add& a = adds[k++ & 4095];
    b.remove_number(ring[pos]);
    ring[pos] = next += a.gap;
    b.change_number(ring[pos], a.price, a.side, a.size, std::nullopt);
    if (++pos == n) pos = 0;
  }
  if (b.order_count() != n) state.SkipWithError("the book's size drifted");
  state.counters["bytes/order"] = bytes / static_cast<double>(n);
}

}  // namespace

BENCHMARK(BM_MboChurn)
    ->Arg(10'000)
    ->Arg(12'000)
    ->Arg(14'000)
    ->Arg(17'000)
    ->Arg(20'000)
    ->Arg(24'000)
    ->Arg(28'000)
    ->Arg(32'000);
BENCHMARK(BM_MboApplyDecoded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MboApplyDecodedTextIds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MboApplyDecoded64ths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MboApplyProtobufMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MboApplyFromFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MboApplyFromFrames64ths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MboReadFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MboBestBidAsk);
BENCHMARK(BM_MboSnapshot200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MboBookJson200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MboReplayBarsKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MboMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
