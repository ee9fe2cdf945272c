// The event sweep over the 44 feeds and the alerts, against the fake news server in this
// process, AI off: all answering at once, every feed a second late, one feed hanging.
#ifdef LODESTONE_BENCH_FAKES
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>

#include "alloc_counter.hpp"
#include "config/config.hpp"
#include "core/log.hpp"
#include "fakes/news_fake.hpp"
#include "fakes/run.hpp"
#include "net/endpoints.hpp"
#include "news/feeds.hpp"
#include "news/sweep.hpp"
#include "news/weather.hpp"

using namespace lode;

namespace {

struct Setup {
  fakes::NewsFake fake;
  std::filesystem::path dir;
  Setup() {
    dir = std::filesystem::temp_directory_path() / ("lodestone-sweep-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    net::endpoints().set(news::kEndpointName, fake.url());
    net::endpoints().set(news::kWeatherEndpoint, fake.url());
    config::set_ai_enabled(false);
  }
  ~Setup() {
    net::endpoints().set(news::kEndpointName, "");
    net::endpoints().set(news::kWeatherEndpoint, "");
    config::set_ai_enabled(true);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // A first sweep: no archive, every headline fresh.
  std::size_t sweep() {
    std::filesystem::remove(dir / "events.json");
    auto r = fakes::run(news::load_events(dir / "events.json", {}), std::chrono::seconds(60));
    return r.ok() ? r->size() : 0;
  }
};

double max_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_SweepAllAnswering(benchmark::State& state) {
  Setup s;
  std::size_t events = 0;
  benchalloc::reset_peak();
  const std::size_t base = benchalloc::live.load();
  for (auto _ : state) events = s.sweep();
  state.counters["events"] = static_cast<double>(events);
  state.counters["peak_heap_MiB"] = static_cast<double>(benchalloc::peak.load() - base) / (1024.0 * 1024.0);
  state.counters["max_rss_MiB"] = max_rss_mib();
}
BENCHMARK(BM_SweepAllAnswering)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SweepEveryFeedOneSecondLate(benchmark::State& state) {
  Setup s;
  s.fake.feed_delay(std::chrono::milliseconds(1000));
  for (auto _ : state) s.sweep();
  state.counters["peak_open"] = static_cast<double>(s.fake.peak_open());
}
BENCHMARK(BM_SweepEveryFeedOneSecondLate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SweepOneFeedHanging(benchmark::State& state) {
  Setup s;
  for (const auto& f : news::all_feeds())
    if (news::is_direct(f)) {
      const std::string rest = f.url.substr(f.url.find("/feeds/") + 7);
      s.fake.hang_host(rest.substr(0, rest.find('/')), std::chrono::milliseconds(60'000));
      break;
    }
  std::size_t events = 0;
  for (auto _ : state) events = s.sweep();
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_SweepOneFeedHanging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
#endif
