// Kraken's live books.
//  - Spot book: 100,000 update frames as Kraken's spot API v2 sends them (1-20 levels, JSON
//    text, each with its checksum) applied to a 1000-level book with truncation and
//    checksum verification, on one core. Aim: at least 100,000 frames a second. The
//    variant without verification gives the checksum's share.
//  - Book log: the bytes a busy pair writes in an hour (800 levels a record), and one day of
//    history (own and perpetual files, 800 levels a record) answered by the history command:
//    wall time, peak extra heap, answer bytes. Aim: under 1 s.
//  - With the fakes: a spot session against the fake Kraken for 11 s, its log bytes per hour.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.hpp"
#include "core/clock.hpp"
#include "kraken/book.hpp"
#include "kraken/book_log.hpp"

#ifdef LODESTONE_BENCH_FAKES
#include "fakes/kraken_ws_fake.hpp"
#include "kraken/endpoints.hpp"
#include "kraken/live_books.hpp"
#include "net/endpoints.hpp"
#include "platform/shell.hpp"
#endif

namespace kr = lode::kraken;
namespace fs = std::filesystem;

namespace {

std::string fixed(long long units, int decimals) {
  char buf[64];
  long long scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::snprintf(buf, sizeof buf, "%lld.%0*lld", units / scale, decimals, units % scale);
  return buf;
}

struct SpotStream {
  std::string snapshot;
  std::vector<std::string> updates;
  std::int64_t levels = 0;
};

// A BTC-like book in 0.1 steps, 1000 levels a side, and updates near and far from the top;
// the checksums come from a shadow book kept the way Kraken keeps it.
const SpotStream& spot_stream() {
  static SpotStream s = [] {
    SpotStream out;
    std::mt19937 rng(42);
    auto qty = [&] { return fixed(1'000'000 + static_cast<long long>(rng() % 300'000'000), 8); };
    long long mid = 650000;  // tenths
    std::string bids, asks;
    for (int i = 0; i < 1000; ++i) {
      bids += (i ? "," : "") + std::string(R"({"price":)") + fixed(mid - 1 - i, 1) + R"(,"qty":)" + qty() + "}";
      asks += (i ? "," : "") + std::string(R"({"price":)") + fixed(mid + 1 + i, 1) + R"(,"qty":)" + qty() + "}";
    }
    kr::Book shadow;
    auto frame = [&](const char* type, const std::string& b, const std::string& a) {
      std::string body = R"({"symbol":"BTC/USD","bids":[)" + b + R"(],"asks":[)" + a + "]";
      std::string probe = std::string(R"({"channel":"book","type":")") + type + R"(","data":[)" + body + "}]}";
      auto f = kr::parse_v2_frame(probe);
      if (std::string(type) == "snapshot") shadow.clear();
      kr::apply_v2_levels(shadow, f.data[0]);
      kr::truncate_book(shadow);
      return std::string(R"({"channel":"book","type":")") + type + R"(","data":[)" + body + R"(,"checksum":)" +
             std::to_string(kr::book_checksum(shadow)) + R"(,"timestamp":"2026-12-14T16:00:00.123456Z"}]})";
    };
    out.snapshot = frame("snapshot", bids, asks);
    for (int n = 0; n < 100'000; ++n) {
      int count = 1 + static_cast<int>(rng() % 20);
      std::string b, a;
      for (int k = 0; k < count; ++k) {
        bool bid = rng() % 2;
        // Mostly near the touch, sometimes deep.
        long long off = rng() % 4 == 0 ? static_cast<long long>(rng() % 1200) : static_cast<long long>(rng() % 30);
        std::string q = rng() % 5 == 0 ? "0.00000000" : qty();
        std::string lv = R"({"price":)" + fixed(bid ? mid - 1 - off : mid + 1 + off, 1) + R"(,"qty":)" + q + "}";
        std::string& side = bid ? b : a;
        side += (side.empty() ? "" : ",") + lv;
      }
      out.updates.push_back(frame("update", b, a));
      out.levels += count;
    }
    return out;
  }();
  return s;
}

void BM_SpotBookFrames(benchmark::State& state) {
  const auto& s = spot_stream();
  bool verify = state.range(0) != 0;
  std::int64_t mismatches = 0;
  for (auto _ : state) {
    kr::Book book;
    auto snap = kr::parse_v2_frame(s.snapshot);
    kr::apply_v2_levels(book, snap.data[0]);
    kr::truncate_book(book);
    for (const auto& text : s.updates) {
      auto f = kr::parse_v2_frame(text);
      for (const auto& e : f.data) {
        kr::apply_v2_levels(book, e);
        kr::truncate_book(book);
        if (verify && e.checksum && kr::book_checksum(book) != *e.checksum) ++mismatches;
      }
    }
    benchmark::DoNotOptimize(book);
  }
  if (mismatches) state.SkipWithError("checksum mismatch in the generated stream");
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(s.updates.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["levels/s"] =
      benchmark::Counter(static_cast<double>(s.levels) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpotBookFrames)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_BookChecksum(benchmark::State& state) {
  kr::Book book;
  auto f = kr::parse_v2_frame(spot_stream().snapshot);
  kr::apply_v2_levels(book, f.data[0]);
  for (auto _ : state) benchmark::DoNotOptimize(kr::book_checksum(book));
}
BENCHMARK(BM_BookChecksum);

kr::BookSnapshot wide_snapshot(double mid) {
  kr::BookSnapshot s;
  s.product = "BTC/USD";
  s.last = mid;
  s.heat_bids.emplace();
  s.heat_asks.emplace();
  for (int i = 0; i < 400; ++i) {
    s.heat_bids->push_back({mid - 25.0 * (i + 1), 1.0 + i % 7});
    s.heat_asks->push_back({mid + 25.0 * (i + 1), 1.5 + i % 5});
  }
  return s;
}

void BM_BookLogBytesPerHour(benchmark::State& state) {
  auto rec = kr::encode_record(wide_snapshot(65000), 0);
  for (auto _ : state) benchmark::DoNotOptimize(kr::encode_record(wide_snapshot(65000), 0));
  state.counters["record_bytes"] = static_cast<double>(rec->size());
  state.counters["MB/h"] = static_cast<double>(rec->size()) * 720 / 1e6;  // one record every 5 s
}
BENCHMARK(BM_BookLogBytesPerHour);

// Two 24-hour files, a record every 5 s, 800 levels each, ending now.
struct DayFiles {
  fs::path root;
  std::int64_t now = 0;
  DayFiles() {
    root = fs::temp_directory_path() / ("lodestone-bench-books-" + std::to_string(::getpid()));
    fs::path dir = root / "com.lodestone.desktop";
    fs::create_directories(dir);
    now = lode::clock::unix_millis();
    for (const char* name : {"book-BTCUSD.bin", "book-PF_XBTUSD.bin"}) {
      std::ofstream out(dir / name, std::ios::binary);
      out << "ZQH1";
      for (std::int64_t t = now - 86'400'000; t < now; t += 5000) {
        auto rec = kr::encode_record(wide_snapshot(65000 + static_cast<double>(t % 1000) / 10), t);
        out << *rec;
      }
    }
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  }
  ~DayFiles() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_BookHistoryOfADay(benchmark::State& state) {
  DayFiles files;
  std::size_t bytes = 0, cols = 0, peak = 0;
  for (auto _ : state) {
    benchalloc::reset_peak();
    std::size_t before = benchalloc::live.load();
    kr::Json h = kr::book_history("BTC/USD");
    peak = std::max(peak, benchalloc::peak.load() - before);
    state.PauseTiming();
    cols = h.size();
    bytes = h.dump().size();
    state.ResumeTiming();
  }
  state.counters["columns"] = static_cast<double>(cols);
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_extra_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_BookHistoryOfADay)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef LODESTONE_BENCH_FAKES
class QuietShell : public lode::Shell {
 public:
  void emit(std::string_view, const lode::Json&) override {}
  lode::rt::awaitable<bool> confirm(std::string, std::string) override { co_return false; }
  lode::Status open_url(const std::string&) override { return {}; }
  lode::Status reveal(const fs::path&, bool) override { return {}; }
  void exit(int) override {}
  void restart() override {}
};

// One session against the fake for 11 s: the bytes its log grows by, per hour. The fake's
// books hold 30 levels a side, so this is a small pair's rate.
void BM_SessionLogAgainstTheFake(benchmark::State& state) {
  fakes::KrakenWsFake fake;
  QuietShell shell;
  lode::set_shell(&shell);
  fs::path root = fs::temp_directory_path() / ("lodestone-bench-session-" + std::to_string(::getpid()));
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  lode::net::endpoints().set(kr::endpoints::kSpotWs, fake.spot_url());
  lode::rt::start();
  double per_hour = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    kr::ensure_session("BTC/USD", false);
    std::this_thread::sleep_for(std::chrono::seconds(11));
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto size = fs::file_size(root / "com.lodestone.desktop" / "book-BTCUSD.bin");
    per_hour = static_cast<double>(size) / secs * 3600;
    kr::testing::reset_books();
  }
  state.counters["MB/h"] = per_hour / 1e6;
  std::error_code ec;
  fs::remove_all(root, ec);
  lode::net::endpoints().reset();
}
BENCHMARK(BM_SessionLogAgainstTheFake)->Iterations(1)->Unit(benchmark::kSecond);
#endif

}  // namespace
