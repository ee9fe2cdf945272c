// fake_databento: the fake Databento historical service as a program, for driving
// lodestone-cli by hand. Prints its base URL on the first line of standard output, logs
// each request it receives on standard error, and serves until standard input closes.
//   fake_databento                        one-minute bars for any range
//   fake_databento --refuse-entitlement   every range request refused for a lapsed subscription
//   fake_databento --hold                 takes every request in and never answers
//   fake_databento --hold-ranges          answers only the dataset range, never a range request
// Lines on standard input switch the answers while it runs: "refuse", "serve", "empty",
// "hold", "hold-ranges" ("serve" also ends a hold).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "fakes/databento_fake.hpp"

namespace {
constexpr const char* kRefusal =
    "Your account requires a subscription to GLBX.MDP3 historical data. Resubscribe to restore access.";
}

int main(int argc, char** argv) {
  fakes::DatabentoFake fake;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--refuse-entitlement") == 0) {
      fake.refuse_ranges(403, kRefusal);
    } else if (std::strcmp(argv[i], "--hold") == 0) {
      fake.hold(fakes::DatabentoFake::Hold::All);
    } else if (std::strcmp(argv[i], "--hold-ranges") == 0) {
      fake.hold(fakes::DatabentoFake::Hold::Ranges);
    } else {
      std::fprintf(stderr, "usage: %s [--refuse-entitlement | --hold | --hold-ranges]\n", argv[0]);
      return 2;
    }
  }
  // Trades requests get a tape of buyer and seller trades, one every 10 s, over the range.
  fake.script([](const fakes::Req& r, int) -> std::optional<fakes::Resp> {
    std::string schema, start, end;
    for (const auto& [k, v] : r.form()) {
      if (k == "schema") schema = v;
      if (k == "start") start = v;
      if (k == "end") end = v;
    }
    if (schema != "trades") return std::nullopt;
    std::uint64_t t0 = std::stoull(start), t1 = std::stoull(end);
    fakes::dbn::MetaOpts meta;
    meta.schema = 0;  // trades
    std::string plain = fakes::dbn::metadata(meta);
    std::uint64_t step = 10'000'000'000ull, k = 0;
    for (std::uint64_t t = t0 - t0 % step + step; t < t1 && k < 20'000; t += step, ++k)
      fakes::dbn::trade(plain, t, 5'000'000'000'000 + static_cast<std::int64_t>(k % 7) * 250'000'000,
                        1 + static_cast<std::uint32_t>(k % 5), k % 3 == 0 ? 'A' : 'B');
    fakes::Resp resp = fakes::Resp::text(fakes::dbn::zstd(plain));
    resp.header("Content-Type", "application/octet-stream");
    return resp;
  });
  fake.http().fallback([](const fakes::Req& r) {
    return fakes::Resp::json({{"detail", "Not found: " + r.path}}, 404);
  });
  std::printf("%s\n", fake.url().c_str());
  std::fflush(stdout);
  std::size_t seen = 0;
  std::string line;
  auto report = [&] {
    auto reqs = fake.http().requests();
    for (; seen < reqs.size(); ++seen)
      std::fprintf(stderr, "fake_databento: %s %s\n", reqs[seen].method.c_str(), reqs[seen].path.c_str());
  };
  while (std::getline(std::cin, line)) {
    report();
    if (line == "refuse")
      fake.refuse_ranges(403, kRefusal);
    else if (line == "serve") {
      fake.hold(fakes::DatabentoFake::Hold::None);
      fake.serve_minutes();
    } else if (line == "hold")
      fake.hold(fakes::DatabentoFake::Hold::All);
    else if (line == "hold-ranges")
      fake.hold(fakes::DatabentoFake::Hold::Ranges);
    else if (line == "empty")
      fake.serve_bars({});
    std::fprintf(stderr, "fake_databento: %zu requests so far\n", fake.http().request_count());
  }
  report();
  return 0;
}
