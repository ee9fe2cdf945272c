// The event sweep over the 44 feeds and the alerts, against the fake news server in this
// process, AI off: all answering at once, every feed a second late, one feed hanging, and
// sweep after sweep over a full archive with feeds whose ids change at every request.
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
#include "news/event_store.hpp"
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

// A full archive: the most events it keeps, all inside the day, distinct headlines. Each
// sweep then meets troubled feeds (new ids every request, a future date, a malformed
// item) and writes the archive back at its bound. Time, heap peak and resident size per
// sweep should stay the same from the first sweep to the last.
void BM_SweepFullArchive(benchmark::State& state) {
  Setup s;
  s.fake.troubled(true);
  const std::filesystem::path file = s.dir / "events.json";
  const std::int64_t now = news::now_secs();
  std::vector<news::MarketEvent> full;
  full.reserve(news::event_store::kMaxEvents);
  for (std::size_t k = 0; k < news::event_store::kMaxEvents; ++k) {
    news::MarketEvent e;
    e.id = "arch-" + std::to_string(k);
    e.time = now - 60 - static_cast<std::int64_t>(k) * 8;  // the day, evenly
    e.quality = "minute";
    e.title = "Archived headline number " + std::to_string(k) + " on oil, rates and metals";
    e.category = "markets";
    e.source = "Wire";
    e.tags = {"CL", "oil-supply"};
    e.url = "https://wire.example/story/" + std::to_string(k);
    e.summary = "A summary of some length, as publishers send them, for story " + std::to_string(k) + ".";
    full.push_back(std::move(e));
  }
  if (!news::event_store::save(file, full).ok()) {
    state.SkipWithError("archive could not be written");
    return;
  }
  std::vector<news::MarketEvent>().swap(full);
  const auto archive_bytes = std::filesystem::file_size(file);
  std::size_t events = 0;
  double first_ms = 0, last_ms = 0, first_rss = 0;
  std::size_t n = 0;
  benchalloc::reset_peak();
  const std::size_t base = benchalloc::live.load();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = fakes::run(news::load_events(file, {}), std::chrono::seconds(60));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    events = r.ok() ? r->size() : 0;
    if (n++ == 0) first_ms = ms, first_rss = max_rss_mib();
    last_ms = ms;
  }
  state.counters["archive_events"] = static_cast<double>(news::event_store::load(file).size());
  state.counters["archive_MiB"] = static_cast<double>(archive_bytes) / (1024.0 * 1024.0);
  state.counters["reply_events"] = static_cast<double>(events);
  state.counters["first_ms"] = first_ms;
  state.counters["last_ms"] = last_ms;
  state.counters["peak_heap_MiB"] = static_cast<double>(benchalloc::peak.load() - base) / (1024.0 * 1024.0);
  state.counters["max_rss_MiB"] = max_rss_mib();
  state.counters["rss_growth_MiB"] = max_rss_mib() - first_rss;
}
BENCHMARK(BM_SweepFullArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
#endif
