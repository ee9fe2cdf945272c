// DBN decoding and the bar answer: decode speed from memory, zstd stream decoding against
// zstd alone on the same bytes, and 40,000 one-minute records to the Candle JSON answer.
#include <benchmark/benchmark.h>

#include "app/commands.hpp"

#include <cstring>
#include <string>
#include <vector>

#include <zstd.h>

#include "alloc_counter.hpp"
#include "databento/bars.hpp"
#include "market/candle.hpp"
#include "databento/dbn.hpp"

namespace dbn = lode::databento::dbn;

namespace {

// Prelude and a version-2 metadata body with no symbols.
std::string metadata(std::uint16_t schema) {
  // The 120 bytes are 16 for the dataset, 2 for the schema, 24 left zero, three single bytes, a
  // two-byte string length and a zero remainder. The string length therefore starts at 16 + 2 + 24
  // + 3 = 45, an odd offset, which is why it is copied with memcpy rather than written through a
  // pointer.
  std::string body(120, '\0');
  std::memcpy(body.data(), "GLBX.MDP3", 9);
  std::memcpy(body.data() + 16, &schema, 2);
  const std::uint16_t cstr_len = 71;
  body[16 + 2 + 24] = 3;  // stype_in continuous
  std::memcpy(body.data() + 16 + 2 + 24 + 3, &cstr_len, 2);
  std::string out = "DBN\x02";
  // The length covers the body alone, not the four bytes of "DBN" and version or the length field
  // itself. It is copied in host byte order, which matches DBN on a little-endian machine.
  const std::uint32_t len = static_cast<std::uint32_t>(body.size());
  out.append(reinterpret_cast<const char*>(&len), 4);
  return out + body;
}

// Builds an uncompressed stream of n trades whose fields depend on i alone, so repeated runs
// decode identical bytes. Event times are 1,000,000 ns, or 1 ms, apart.
std::string trades(std::size_t n) {
  std::string s = metadata(4);
  s.reserve(s.size() + n * sizeof(dbn::TradeMsg));
  for (std::size_t i = 0; i < n; ++i) {
    dbn::TradeMsg m{};
    // The header gives the record's length in units of four bytes, hence the division. A reader
    // steps from record to record by this value, so it has to agree with the sizeof m bytes
    // appended below.
    m.hd = {sizeof(dbn::TradeMsg) / 4, dbn::rtype::kMbp0, 1, 42, 1'700'000'000'000'000'000ull + i * 1'000'000};
    // DBN prices are integers in units of 1e-9: the base is 5000 and a step 0.25, so i = 3 gives
    // 5000.75 and i = 96 the highest price, 5024, before i = 97 starts again at 5000.
    m.price = 5'000'000'000'000 + static_cast<std::int64_t>(i % 97) * 250'000'000;
    m.size = 1 + static_cast<std::uint32_t>(i % 7);
    m.action = 'T';
    m.side = (i & 1) ? 'A' : 'B';
    m.ts_recv = m.hd.ts_event + 500;
    m.sequence = static_cast<std::uint32_t>(i);
    s.append(reinterpret_cast<const char*>(&m), sizeof m);
  }
  return s;
}

// The string is first sized to zstd's worst case for this input, then cut to the length
// ZSTD_compress returns, so no unused tail reaches the decoder.
std::string compress(const std::string& plain) {
  std::string z(ZSTD_compressBound(plain.size()), '\0');
  z.resize(ZSTD_compress(z.data(), z.size(), plain.data(), plain.size(), 3));
  return z;
}

// The span borrows the string's memory: the string must outlive it and must not be changed while
// the span is in use.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// What a trade consumer does with each record: read it and fold price and size in.
struct TradeSum {
  std::int64_t px = 0;
  std::uint64_t qty = 0;
  lode::Status operator()(const dbn::RecordRef& r) {
    dbn::TradeMsg m;
    if (r.rtype() != dbn::rtype::kMbp0 || !r.read(m)) return lode::err("not a trade");
    px += m.price;
    qty += m.size;
    return {};
  }
};

// Feeds `z` in pieces of the size a network read hands over.
constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

// The stream is built before the loop and handed over in a single feed, so the time covers
// decoding and summing without generation or chunking. Decoder and sum are new in each iteration
// because finish closes a stream and the next pass starts again at the prelude.
static void BM_DbnDecodeTradesFromMemory(benchmark::State& state) {
  const std::size_t n = 1'000'000;
  const std::string plain = trades(n);
  for (auto _ : state) {
    dbn::Decoder d;
    TradeSum sum;
    if (!d.feed(bytes(plain), sum).ok() || !d.finish().ok()) state.SkipWithError("decode failed");
    // The sums are handed to DoNotOptimize so that the compiler cannot drop the reads that
    // produced them.
    benchmark::DoNotOptimize(sum.px);
    benchmark::DoNotOptimize(sum.qty);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DbnDecodeTradesFromMemory)->Unit(benchmark::kMillisecond);

// The two halves of one comparison, on the same compressed bytes of 2,000,000 trades.
static const std::string& zstd_trades() {
  // Built on the first call, which both benchmarks make ahead of their timed loop, so generating
  // and compressing the trades is not measured.
  static const std::string z = compress(trades(2'000'000));
  return z;
}

static void BM_ZstdDecompressOnly(benchmark::State& state) {
  const std::string& z = zstd_trades();
  std::vector<std::uint8_t> out(ZSTD_DStreamOutSize());
  std::uint64_t total = 0;
  for (auto _ : state) {
    // Creating and freeing the context falls inside the timed loop, as the construction of the
    // decoder does in the benchmark this one is compared with.
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    total = 0;
    for (std::size_t at = 0; at < z.size(); at += kChunk) {
      ZSTD_inBuffer in{z.data() + at, std::min(kChunk, z.size() - at), 0};
      // One call may stop because the output buffer is full, with input still left, so the call
      // repeats until the piece is used up. Each round reuses the same output memory and keeps
      // just the byte count.
      while (in.pos < in.size) {
        ZSTD_outBuffer o{out.data(), out.size(), 0};
        ZSTD_decompressStream(dctx, &o, &in);
        total += o.pos;
        benchmark::DoNotOptimize(out.data());
      }
      // zstd can take in the last input byte and still hold decoded data that did not fit. A
      // completely filled buffer may mean more is waiting, so the loop goes on until a call leaves
      // room in it.
      for (;;) {
        ZSTD_outBuffer o{out.data(), out.size(), 0};
        ZSTD_decompressStream(dctx, &o, &in);
        total += o.pos;
        if (o.pos < o.size) break;
      }
    }
    ZSTD_freeDCtx(dctx);
  }
  // The rate is in compressed bytes, as in BM_ZstdDbnDecodeTrades, so the two figures compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * z.size()));
  state.counters["plain_MB"] = static_cast<double>(total) / 1e6;
}
BENCHMARK(BM_ZstdDecompressOnly)->Unit(benchmark::kMillisecond);

static void BM_ZstdDbnDecodeTrades(benchmark::State& state) {
  const std::string& z = zstd_trades();
  std::size_t held = 0;
  std::size_t peak_heap = 0;
  std::uint64_t records = 0;
  for (auto _ : state) {
    // The peak restarts from the current live bytes, and base is read with no allocation in
    // between, so peak minus base is what the decoder and its consumer add through operator new.
    benchalloc::reset_peak();
    const std::size_t base = benchalloc::live.load();
    dbn::ZstdDecoder d;
    TradeSum sum;
    for (std::size_t at = 0; at < z.size(); at += kChunk)
      if (!d.feed(bytes(z).subspan(at, std::min(kChunk, z.size() - at)), sum).ok()) state.SkipWithError("feed");
    if (!d.finish().ok()) state.SkipWithError("finish");
    // Read while d is still alive. Like the heap peak and record count, it is overwritten on each
    // pass, so the counters report the last iteration.
    held = d.memory_bytes();
    peak_heap = benchalloc::peak.load() - base;
    records = d.dbn().records();
    benchmark::DoNotOptimize(sum.px);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * z.size()));
  state.counters["records"] = static_cast<double>(records);
  // zstd allocates with malloc, outside the counter: its context is reported on its own.
  state.counters["zstd_ctx_and_buffer_MiB"] = static_cast<double>(held) / (1024.0 * 1024.0);
  state.counters["other_heap_peak_MiB"] = static_cast<double>(peak_heap) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ZstdDbnDecodeTrades)->Unit(benchmark::kMillisecond);

// 40,000 one-minute OHLCV records, as a fetch receives them, to the command's answer:
// written straight to JSON text, and, for comparison, built as a JSON tree then dumped.
static std::string ohlcv_stream(std::size_t n) {
  std::string plain = metadata(6);
  for (std::size_t i = 0; i < n; ++i) {
    dbn::OhlcvMsg m{};
    m.hd = {sizeof(dbn::OhlcvMsg) / 4, dbn::rtype::kOhlcv1m, 1, 42,
            1'700'000'000'000'000'000ull + i * 60'000'000'000ull};
    // The offsets below keep each bar consistent, with low < open < close < high. For i = 0 the
    // open is 5000, the high 5001.25, the low 4999.25 and the close 5000.5.
    const std::int64_t px = 5'000'000'000'000 + static_cast<std::int64_t>(i % 113) * 250'000'000;
    m.open = px;
    m.high = px + 1'250'000'000;
    m.low = px - 750'000'000;
    m.close = px + 500'000'000;
    m.volume = 100 + i % 1000;
    plain.append(reinterpret_cast<const char*>(&m), sizeof m);
  }
  return plain;
}

// Shared by the three answer benchmarks and called inside their timed loops, so decoding is an
// equal part of each result and the differences come from producing the text. A failure marks the
// benchmark as skipped and still returns the bars gathered so far.
static std::vector<lode::market::Candle> decode_bars(const std::string& plain, benchmark::State& state) {
  std::vector<lode::market::Candle> bars;
  dbn::Decoder d;
  auto st = d.feed(bytes(plain), [&](const dbn::RecordRef& r) -> lode::Status {
    auto m = dbn::to_ohlcv(r);
    // A record that does not convert hands its error back through the callback's status instead of
    // adding a bar.
    if (!m) return m.error();
    bars.push_back(lode::databento::to_candle(*m));
    return {};
  });
  if (!st.ok() || !d.finish().ok()) state.SkipWithError("decode failed");
  return bars;
}

static void BM_OhlcvToCandleJsonText(benchmark::State& state) {
  const std::string plain = ohlcv_stream(40'000);
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    auto bars = decode_bars(plain, state);
    std::string text = lode::market::json_text(bars);
    out_bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(out_bytes);
}
BENCHMARK(BM_OhlcvToCandleJsonText)->Unit(benchmark::kMillisecond);

// The path a command answer takes: raw JSON text carried through the answer writer.
static void BM_OhlcvToCandleAnswer(benchmark::State& state) {
  const std::string plain = ohlcv_stream(40'000);
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    auto bars = decode_bars(plain, state);
    auto answer = lode::cmd::raw_json(lode::market::json_text(bars));
    // The wrapper adds seven bytes around the rendered answer: six for {"ok": and one for the
    // closing brace.
    std::string line = "{\"ok\":";
    lode::cmd::render_to(line, answer);
    line += '}';
    out_bytes = line.size();
    benchmark::DoNotOptimize(line.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(out_bytes);
}
BENCHMARK(BM_OhlcvToCandleAnswer)->Unit(benchmark::kMillisecond);

static void BM_OhlcvToCandleJsonTreeAndDump(benchmark::State& state) {
  const std::string plain = ohlcv_stream(40'000);
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    auto bars = decode_bars(plain, state);
    // Here the complete tree exists before dump starts, so the time includes building and
    // destroying its nodes as well as formatting.
    auto answer = lode::market::to_json(bars);
    std::string text = answer.dump();
    out_bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(out_bytes);
}
BENCHMARK(BM_OhlcvToCandleJsonTreeAndDump)->Unit(benchmark::kMillisecond);
