// bench_live_feed: the Databento historical service and live gateway as one program, for the
// live CPU benchmark (live_cpu.sh). Every symbol's price follows one path in time, so the
// one-minute history, the daily bars, the trades and the live trades all agree. Prints the
// historical base URL on the first line of standard output and the live gateway's
// HOST:PORT on the second, then serves until standard input closes.
//   bench_live_feed --key=KEY [--rate=25]   live trades a second, spread round the symbols
// Lines on standard input: "pause" stops the live trades (sessions stay open, heartbeats
// go on), "play" starts them again (the default), "count" prints the trades sent so far.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/databento_fake.hpp"
#include "fakes/databento_live_fake.hpp"

namespace {

constexpr std::int64_t kPx = 1'000'000'000;
constexpr std::uint64_t kSecond = 1'000'000'000ull;
constexpr std::uint64_t kMinute = 60 * kSecond;

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// A root's level and tick, near the market, so the charts read as the real thing.
struct Root {
  double base, tick;
};
Root root_of(const std::string& symbol) {
  static const std::map<std::string, Root> kRoots = {
      {"ES", {5000, 0.25}}, {"MES", {5000, 0.25}},  {"NQ", {18000, 0.25}}, {"MNQ", {18000, 0.25}},
      {"CL", {75, 0.01}},   {"GC", {2000, 0.1}},    {"MGC", {2000, 0.1}},  {"ZN", {110, 0.015625}},
      {"DX", {104, 0.005}}, {"6E", {1.08, 0.00005}}};
  const auto it = kRoots.find(symbol.substr(0, symbol.find('.')));
  return it == kRoots.end() ? Root{100, 0.01} : it->second;
}

// The one price path of a symbol: two slow waves and a fast one, phased by the symbol's
// name, on the tick grid, in units of 1e-9. A function of the quarter second.
std::int64_t price_at(const std::string& symbol, std::uint64_t t_ns) {
  const Root r = root_of(symbol);
  std::uint32_t h = 2166136261u;
  for (unsigned char c : symbol) h = (h ^ c) * 16777619u;
  const double ph = (h % 6283) / 1000.0;
  const double t = static_cast<double>(t_ns / (kSecond / 4)) / 4.0;
  const double x =
      0.004 * std::sin(t / 5400 + ph) + 0.0012 * std::sin(t / 610 + 2 * ph) + 0.0003 * std::sin(t / 23 + 3 * ph);
  const double px = std::round(r.base * (1 + x) / r.tick) * r.tick;
  return static_cast<std::int64_t>(std::llround(px * 1e9));
}

// A bar of the path over [t0, t1): open, high, low and close at quarter seconds.
fakes::FakeBar bar_of(const std::string& symbol, std::uint64_t t0, std::uint64_t t1, std::uint64_t step) {
  fakes::FakeBar b{t0, price_at(symbol, t0), 0, 0, 0, 0};
  b.high = b.low = b.open;
  for (std::uint64_t t = t0; t < t1; t += step) {
    const std::int64_t p = price_at(symbol, t);
    b.high = std::max(b.high, p);
    b.low = std::min(b.low, p);
    b.close = p;
  }
  b.volume = 50 + (t0 / kMinute) % 90;
  return b;
}

std::string form_value(const fakes::Req& r, std::string_view key) {
  for (const auto& [k, v] : r.form())
    if (k == key) return v;
  return {};
}

fakes::Resp dbn_body(std::string plain) {
  std::string z = fakes::dbn::zstd(plain);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < z.size(); at += 65536) pieces.push_back(z.substr(at, 65536));
  return fakes::Resp::stream(std::move(pieces)).header("Content-Type", "application/octet-stream");
}

// One instrument id per symbol, the same in every session.
struct Instruments {
  std::mutex mu;
  std::map<std::string, std::uint32_t> ids;
  std::uint32_t id(const std::string& symbol) {
    std::lock_guard lk(mu);
    auto [it, fresh] = ids.emplace(symbol, static_cast<std::uint32_t>(100 + ids.size()));
    return it->second;
  }
  std::vector<std::pair<std::string, std::uint32_t>> all() {
    std::lock_guard lk(mu);
    return {ids.begin(), ids.end()};
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string key;
  int rate = 25;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--key=", 6) == 0) {
      key = argv[i] + 6;
    } else if (std::strncmp(argv[i], "--rate=", 7) == 0) {
      rate = std::max(1, std::atoi(argv[i] + 7));
    } else {
      std::fprintf(stderr, "usage: %s --key=KEY [--rate=TRADES_PER_SECOND]\n", argv[0]);
      return 2;
    }
  }
  if (key.empty()) {
    std::fprintf(stderr, "bench_live_feed: no key (--key=KEY)\n");
    return 2;
  }

  // History: one-minute and daily bars, and trades, all on the path.
  fakes::DatabentoFake hist;
  hist.script([](const fakes::Req& r, int) -> std::optional<fakes::Resp> {
    const std::string schema = form_value(r, "schema");
    const std::string symbol = form_value(r, "symbols");
    const auto start = fakes::form_nanos(r, "start");
    auto end = fakes::form_nanos(r, "end");
    if (!start || !end || *end < *start) return fakes::Resp::json({{"detail", "Invalid start or end."}}, 422);
    end = std::min(*end, now_ns() / kMinute * kMinute);  // no bar of the minute still forming
    fakes::dbn::MetaOpts meta;
    meta.start = *start;
    meta.end = *end;
    meta.symbols = {symbol};
    if (schema == "trades") {
      meta.schema = 0;
      std::string plain = fakes::dbn::metadata(meta);
      int n = 0;
      for (std::uint64_t t = (*start / (10 * kSecond) + 1) * 10 * kSecond; t < *end && n < 20'000;
           t += 10 * kSecond, ++n)
        fakes::dbn::trade(plain, t, price_at(symbol, t), 1 + n % 5, n % 3 == 0 ? 'A' : 'B');
      return dbn_body(std::move(plain));
    }
    const bool daily = schema == "ohlcv-1d";
    const std::uint64_t span = daily ? 1440 * kMinute : kMinute;
    meta.schema = daily ? 7 : 6;
    std::string plain = fakes::dbn::metadata(meta);
    std::vector<fakes::FakeBar> bars;
    for (std::uint64_t t = (*start + span - 1) / span * span; t < *end && bars.size() < 20'000; t += span)
      bars.push_back(bar_of(symbol, t, t + span, daily ? 60 * kSecond : kSecond / 4));
    for (const auto& b : bars)
      fakes::dbn::ohlcv(plain, b.ts_event, b.open, b.high, b.low, b.close, b.volume, daily ? 0x23 : 0x21);
    return dbn_body(std::move(plain));
  });

  // Live: each session gets its symbols' mappings and a replay on the path since its start.
  fakes::DatabentoLiveFake gw(key);
  Instruments inst;
  gw.script([&](const fakes::LiveSession& s) {
    const std::uint64_t start = s.start_ns() ? s.start_ns() : now_ns();
    std::string b = fakes::live_metadata(s, 2);
    for (const auto& sym : s.symbols()) {
      const std::string root = sym.substr(0, sym.find('.'));
      fakes::dbn::symbol_mapping(b, 2, inst.id(sym), sym, root + "H7", start, 0);
    }
    const std::uint64_t end = now_ns();
    for (std::uint64_t t = start; t < end; t += 5 * kSecond)
      for (const auto& sym : s.symbols()) fakes::dbn::trade(b, t, price_at(sym, t), 1, 'B', inst.id(sym));
    return std::vector{fakes::LiveStep::send(std::move(b))};
  });

  std::printf("%s\n127.0.0.1:%u\n", hist.url().c_str(), gw.port());
  std::fflush(stdout);

  std::atomic<bool> done{false}, playing{true};
  std::atomic<long> sent{0};
  std::thread live([&] {
    const auto gap = std::chrono::microseconds(1'000'000 / rate);
    auto next = std::chrono::steady_clock::now();
    std::size_t k = 0;
    auto beat = std::chrono::steady_clock::now();
    while (!done) {
      next += gap;
      std::this_thread::sleep_until(next);
      std::string b;
      const auto syms = inst.all();
      if (playing && !syms.empty()) {
        const auto& [sym, id] = syms[k++ % syms.size()];
        const std::uint64_t t = now_ns();
        fakes::dbn::trade(b, t, price_at(sym, t), 1 + static_cast<std::uint32_t>(k % 3), k % 2 ? 'B' : 'A', id);
        ++sent;
      }
      if (std::chrono::steady_clock::now() - beat > std::chrono::seconds(5)) {
        beat = std::chrono::steady_clock::now();
        fakes::dbn::system_msg(b, 2, "Heartbeat", 0);
      }
      if (!b.empty()) gw.push(std::move(b));
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "pause") playing = false;
    if (line == "play") playing = true;
    if (line == "count") {
      std::printf("sent %ld trades over %zu symbols\n", sent.load(), inst.all().size());
      std::fflush(stdout);
    }
  }
  done = true;
  live.join();
  return 0;
}
