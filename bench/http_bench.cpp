// The time a request to a healthy local server takes while other requests hang on a server
// that accepts and never answers: the same with none, 32 or 200 hanging, since a waiting
// request holds no thread.
#ifdef LODESTONE_BENCH_FAKES
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "net/http.hpp"

using namespace lode;
using namespace std::chrono_literals;

namespace {

void BM_FetchBesideHangingRequests(benchmark::State& state) {
  const auto hanging = static_cast<std::size_t>(state.range(0));
  fakes::HttpServer healthy;
  healthy.on("POST", "/orders", [](const fakes::Req&) { return fakes::Resp::json({{"order_id", "o-1"}}, 201); });
  auto silent = std::make_unique<fakes::HttpServer>();
  silent->fallback([](const fakes::Req&) { return fakes::Resp::text("").after(24h); });

  std::vector<std::future<Result<net::Response>>> stuck;
  for (std::size_t i = 0; i < hanging; ++i)
    stuck.push_back(fakes::start(net::fetch(net::get(silent->url("/chart")).timeout_secs(3600).stall_secs(3600))));
  if (!silent->wait_for_requests(hanging, 60s)) {
    state.SkipWithError("the hanging requests did not all reach the silent server");
    return;
  }

  for (auto _ : state) {
    auto r =
        fakes::run(net::fetch(net::post(healthy.url("/orders")).json({{"side", "BUY"}}).for_order().timeout_secs(15)));
    if (!r || r->status != 201) state.SkipWithError("the order request failed");
  }
  state.counters["hanging"] = static_cast<double>(hanging);
  silent.reset();  // drops their connections: they fail at once
  for (auto& f : stuck) f.wait();
}
BENCHMARK(BM_FetchBesideHangingRequests)->Arg(0)->Arg(32)->Arg(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

#endif  // LODESTONE_BENCH_FAKES
