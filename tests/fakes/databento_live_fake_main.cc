// fake_databento_live: the fake Databento live gateway as a program, for driving
// lodestone-cli by hand. Prints "127.0.0.1:PORT" on the first line of standard output and
// serves until standard input closes. Every session gets the mapping of each subscribed
// symbol to a contract of its root, a replay of one trade per 10 s since the requested
// start, and then live trades every 20 ms and a heartbeat every 5 s.
//   fake_databento_live [--key=KEY]   the key whose CRAM answer is accepted (default: the
//                                      environment's DATABENTO_API_KEY)
// Lines on standard input: "kill" drops every connection, as a gateway that went away.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "fakes/databento_live_fake.hpp"

namespace {

constexpr std::int64_t kPx = 1'000'000'000;

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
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
  std::map<std::string, std::uint32_t> all() {
    std::lock_guard lk(mu);
    return ids;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string key;
  if (const char* env = std::getenv("DATABENTO_API_KEY")) key = env;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--key=", 6) == 0) {
      key = argv[i] + 6;
    } else {
      std::fprintf(stderr, "usage: %s [--key=KEY]\n", argv[0]);
      return 2;
    }
  }
  if (key.empty()) {
    std::fprintf(stderr, "fake_databento_live: no key (--key=KEY or DATABENTO_API_KEY)\n");
    return 2;
  }
  fakes::DatabentoLiveFake gw(key);
  Instruments inst;
  gw.script([&](const fakes::LiveSession& s) {
    std::fprintf(stderr, "fake_databento_live: session %d started for %zu symbols\n", s.index, s.symbols().size());
    const std::uint64_t start = s.start_ns() ? s.start_ns() : now_ns();
    std::string b = fakes::live_metadata(s, 2);
    for (const auto& sym : s.symbols()) {
      const std::string root = sym.substr(0, sym.find('.'));
      fakes::dbn::symbol_mapping(b, 2, inst.id(sym), sym, root + "H6", start, 0);
    }
    const std::uint64_t end = now_ns();
    std::int64_t k = 0;
    for (std::uint64_t t = start; t < end; t += 10'000'000'000ull, ++k)
      for (const auto& sym : s.symbols())
        fakes::dbn::trade(b, t, (5000 + k % 7) * kPx, 1 + static_cast<std::uint32_t>(k % 3), 'B', inst.id(sym));
    return std::vector{fakes::LiveStep::send(std::move(b))};
  });
  std::printf("%s:%u\n", gw.host().c_str(), gw.port());
  std::fflush(stdout);

  std::atomic<bool> done{false};
  std::thread live([&] {
    std::int64_t k = 0;
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::string b;
      for (const auto& [sym, id] : inst.all())
        fakes::dbn::trade(b, now_ns(), (5000 + k % 11) * kPx + (k % 4) * kPx / 4, 1, 'B', id);
      if (++k % 250 == 0) fakes::dbn::system_msg(b, 2, "Heartbeat", 0);
      if (!b.empty()) gw.push(std::move(b));
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "kill") {
      gw.close_all();
      std::fprintf(stderr, "fake_databento_live: dropped every connection\n");
    }
  }
  done = true;
  live.join();
  return 0;
}
