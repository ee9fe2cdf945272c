// bench_live_feed: the Databento historical service and live gateway as one program, for the
// live CPU benchmark (live_cpu.sh). Every symbol trades on a fixed schedule (one trade each
// SYMBOLS / RATE seconds, at an offset of its own) at the price of one path in time, so the
// one-minute history, the daily bars, the trades, the replay and the live trades are the
// same trades. Prints the historical base URL on the first line of standard output and the
// live gateway's HOST:PORT on the second, then serves until standard input closes.
//   bench_live_feed --key=KEY [--rate=25] [--symbols=9]   RATE trades a second over SYMBOLS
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
#include <optional>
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

std::uint32_t hash_of(const std::string& symbol) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : symbol) h = (h ^ c) * 16777619u;
  return h;
}

// The one price path of a symbol: two slow waves and a fast one, phased by the symbol's
// name, on the tick grid, in units of 1e-9.
std::int64_t price_at(const std::string& symbol, std::uint64_t t_ns) {
  const Root r = root_of(symbol);
  const double ph = (hash_of(symbol) % 6283) / 1000.0;
  const double t = static_cast<double>(t_ns / 1'000'000) / 1000.0;
  const double x =
      0.004 * std::sin(t / 5400 + ph) + 0.0012 * std::sin(t / 610 + 2 * ph) + 0.0003 * std::sin(t / 23 + 3 * ph);
  const double px = std::round(r.base * (1 + x) / r.tick) * r.tick;
  return static_cast<std::int64_t>(std::llround(px * 1e9));
}

// A symbol's trades: one every `period` nanoseconds at its own offset, numbered from the
// epoch; the number gives the size and the aggressor.
struct Schedule {
  std::uint64_t period;
  std::uint64_t offset(const std::string& symbol) const { return hash_of(symbol) % period; }
  // The first trade at or after t.
  std::uint64_t first_from(const std::string& symbol, std::uint64_t t) const {
    const std::uint64_t off = offset(symbol);
    if (t <= off) return 0;
    return (t - off + period - 1) / period;
  }
  std::uint64_t time_of(const std::string& symbol, std::uint64_t k) const { return k * period + offset(symbol); }
  static std::uint32_t size_of(std::uint64_t k) { return 1 + static_cast<std::uint32_t>(k % 3); }
  static char side_of(std::uint64_t k) { return k % 2 ? 'B' : 'A'; }

  // Calls f(k, t) for each trade in [t0, t1).
  template <class F>
  void each(const std::string& symbol, std::uint64_t t0, std::uint64_t t1, F f) const {
    for (std::uint64_t k = first_from(symbol, t0), t = time_of(symbol, k); t < t1; t = time_of(symbol, ++k)) f(k, t);
  }
};

// The bar of the trades in [t0, t1); none when no trade fell in it.
std::optional<fakes::FakeBar> bar_of(const Schedule& sc, const std::string& symbol, std::uint64_t t0,
                                     std::uint64_t t1) {
  std::optional<fakes::FakeBar> b;
  sc.each(symbol, t0, t1, [&](std::uint64_t k, std::uint64_t t) {
    const std::int64_t p = price_at(symbol, t);
    if (!b) b = fakes::FakeBar{t0, p, p, p, p, 0};
    b->high = std::max(b->high, p);
    b->low = std::min(b->low, p);
    b->close = p;
    b->volume += Schedule::size_of(k);
  });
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
  int rate = 25, symbols = 9;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--key=", 6) == 0) {
      key = argv[i] + 6;
    } else if (std::strncmp(argv[i], "--rate=", 7) == 0) {
      rate = std::max(1, std::atoi(argv[i] + 7));
    } else if (std::strncmp(argv[i], "--symbols=", 10) == 0) {
      symbols = std::max(1, std::atoi(argv[i] + 10));
    } else {
      std::fprintf(stderr, "usage: %s --key=KEY [--rate=TRADES_PER_SECOND] [--symbols=N]\n", argv[0]);
      return 2;
    }
  }
  if (key.empty()) {
    std::fprintf(stderr, "bench_live_feed: no key (--key=KEY)\n");
    return 2;
  }

  const Schedule sc{kSecond * static_cast<std::uint64_t>(symbols) / static_cast<std::uint64_t>(rate)};

  // History: one-minute and daily bars, and trades, all of the scheduled trades.
  fakes::DatabentoFake hist;
  hist.script([&sc](const fakes::Req& r, int) -> std::optional<fakes::Resp> {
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
      sc.each(symbol, *start, *end, [&](std::uint64_t k, std::uint64_t t) {
        if (n++ < 200'000) fakes::dbn::trade(plain, t, price_at(symbol, t), Schedule::size_of(k), Schedule::side_of(k));
      });
      return dbn_body(std::move(plain));
    }
    const bool daily = schema == "ohlcv-1d";
    const std::uint64_t span = daily ? 1440 * kMinute : kMinute;
    meta.schema = daily ? 7 : 6;
    std::string plain = fakes::dbn::metadata(meta);
    int n = 0;
    for (std::uint64_t t = (*start + span - 1) / span * span; t < *end && n < 20'000; t += span, ++n)
      if (const auto b = daily ? std::optional(fakes::FakeBar{t, price_at(symbol, t), price_at(symbol, t) * 101 / 100,
                                                              price_at(symbol, t) * 99 / 100,
                                                              price_at(symbol, t + span / 2), 100'000})
                               : bar_of(sc, symbol, t, t + span))
        fakes::dbn::ohlcv(plain, b->ts_event, b->open, b->high, b->low, b->close, b->volume, daily ? 0x23 : 0x21);
    return dbn_body(std::move(plain));
  });

  // Live: each session gets its symbols' mappings and a replay on the path since its start.
  fakes::DatabentoLiveFake gw(key);
  Instruments inst;
  std::atomic<std::uint64_t> live_to{now_ns()};  // trades before this were sent live
  gw.script([&](const fakes::LiveSession& s) {
    const std::uint64_t start = s.start_ns() ? s.start_ns() : now_ns();
    std::string b = fakes::live_metadata(s, 2);
    for (const auto& sym : s.symbols()) {
      const std::string root = sym.substr(0, sym.find('.'));
      fakes::dbn::symbol_mapping(b, 2, inst.id(sym), sym, root + "H7", start, 0);
    }
    // The replay: the scheduled trades up to the live thread's position, which goes on
    // from there; a trade sent twice is one the client skips.
    const std::uint64_t end = live_to.load();
    for (const auto& sym : s.symbols())
      sc.each(sym, start, end, [&](std::uint64_t k, std::uint64_t t) {
        fakes::dbn::trade(b, t, price_at(sym, t), Schedule::size_of(k), Schedule::side_of(k), inst.id(sym));
      });
    return std::vector{fakes::LiveStep::send(std::move(b))};
  });

  std::printf("%s\n127.0.0.1:%u\n", hist.url().c_str(), gw.port());
  std::fflush(stdout);

  std::atomic<bool> done{false}, playing{true};
  std::atomic<long> sent{0};
  std::thread live([&] {
    auto beat = std::chrono::steady_clock::now();
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::uint64_t from = live_to.load(), to = now_ns();
      std::string b;
      if (playing)
        for (const auto& [sym, id] : inst.all())
          sc.each(sym, from, to, [&](std::uint64_t k, std::uint64_t t) {
            fakes::dbn::trade(b, t, price_at(sym, t), Schedule::size_of(k), Schedule::side_of(k), id);
            ++sent;
          });
      live_to = to;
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
