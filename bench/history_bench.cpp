// load_delta's fold over a streamed trade body: 2,000,000 trades across 2,880 minutes,
// zstd-compressed, fed in network-sized pieces. Compared with decompressing and framing
// the same bytes alone; the fold's extra heap is reported as a counter.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <zstd.h>

#include "alloc_counter.hpp"
#include "databento/delta.hpp"
#include "databento/dbn.hpp"

namespace dbn = lode::databento::dbn;

namespace {

constexpr std::size_t kTrades = 2'000'000;
constexpr std::uint64_t kMinutes = 2'880;
constexpr std::size_t kChunk = 64 * 1024;

// Prelude and a version-2 metadata body with no symbols, schema trades.
std::string metadata() {
  std::string body(120, '\0');
  std::memcpy(body.data(), "GLBX.MDP3", 9);
  const std::uint16_t schema = 0;
  std::memcpy(body.data() + 16, &schema, 2);
  const std::uint16_t cstr_len = 71;
  body[16 + 2 + 24] = 3;  // stype_in continuous
  std::memcpy(body.data() + 16 + 2 + 24 + 3, &cstr_len, 2);
  std::string out = "DBN\x02";
  const std::uint32_t len = static_cast<std::uint32_t>(body.size());
  out.append(reinterpret_cast<const char*>(&len), 4);
  return out + body;
}

// The compressed body is built on the first call and shared by both benchmarks, which fetch it
// before their timed loops.
const std::string& stream() {
  static const std::string z = [] {
    std::string s = metadata();
    s.reserve(s.size() + kTrades * sizeof(dbn::TradeMsg));
    const std::uint64_t t0 = 1'709'564'400ull * 1'000'000'000ull;
    // The step is exactly 86,400,000 ns, so a minute holds about 694 trades. As t0 is a whole
    // minute and the last trade comes one step before the end, the trades touch exactly kMinutes
    // minutes, the number BM_DeltaFold checks for.
    const std::uint64_t step = kMinutes * 60'000'000'000ull / kTrades;
    // A fixed start for a xorshift generator, so prices, sizes and sides vary but are the same on
    // every run. It must not be zero, since shifts and xors would then yield zero for ever.
    std::uint64_t seed = 88172645463325252ull;
    for (std::size_t i = 0; i < kTrades; ++i) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      dbn::TradeMsg m{};
      m.hd = {sizeof(dbn::TradeMsg) / 4, dbn::rtype::kMbp0, 1, 42, t0 + i * step};
      m.price = 5'000'000'000'000 + static_cast<std::int64_t>(seed % 400) * 250'000'000;
      m.size = 1 + static_cast<std::uint32_t>(seed % 9);
      m.action = 'T';
      m.side = "ABN"[seed % 3];
      m.ts_recv = m.hd.ts_event + 700;
      m.sequence = static_cast<std::uint32_t>(i);
      s.append(reinterpret_cast<const char*>(&m), sizeof m);
    }
    std::string out(ZSTD_compressBound(s.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), s.data(), s.size(), 3));
    return out;
  }();
  return z;
}

// Runs one whole stream through a new decoder. The callback is passed on as an lvalue, without
// std::forward, because it is used again for the next piece. An error in any piece or in finish
// throws.
template <class F>
void feed_all(const std::string& z, F&& on_record) {
  dbn::ZstdDecoder dec;
  const auto* p = reinterpret_cast<const std::uint8_t*>(z.data());
  for (std::size_t at = 0; at < z.size(); at += kChunk) {
    // The last piece is cut to what remains: 150,000 bytes would go in as 65,536, 65,536 and
    // 18,928.
    auto s = dec.feed({p + at, std::min(kChunk, z.size() - at)}, on_record);
    if (!s) throw std::runtime_error(s.message());
  }
  if (auto s = dec.finish(); !s) throw std::runtime_error(s.message());
}

}  // namespace

static void BM_DeltaDecompressOnly(benchmark::State& state) {
  const std::string& z = stream();
  for (auto _ : state) {
    std::uint64_t n = 0;
    // Counts records and accepts each one, so this is the baseline to subtract from BM_DeltaFold.
    feed_all(z, [&](const dbn::RecordRef&) -> lode::Status {
      ++n;
      return {};
    });
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTrades));
}
BENCHMARK(BM_DeltaDecompressOnly)->Unit(benchmark::kMillisecond);

static void BM_DeltaFold(benchmark::State& state) {
  const std::string& z = stream();
  std::size_t extra = 0;
  for (auto _ : state) {
    benchalloc::reset_peak();
    const std::size_t base = benchalloc::live.load();
    lode::databento::DeltaFold fold;
    feed_all(z, [&](const dbn::RecordRef& r) { return fold.add(r); });
    auto bars = fold.bars();
    // The peak covers the fold, the bars and whatever the decoder takes through operator new. The
    // largest value over the iterations is kept.
    extra = std::max(extra, benchalloc::peak.load() - base);
    benchmark::DoNotOptimize(bars.data());
    if (bars.size() != kMinutes) state.SkipWithError("unexpected number of minutes");
  }
  state.counters["extra_heap_MiB"] = static_cast<double>(extra) / (1024.0 * 1024.0);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTrades));
}
BENCHMARK(BM_DeltaFold)->Unit(benchmark::kMillisecond);
