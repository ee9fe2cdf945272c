// The event sweep over the 44 feeds and the alerts, against the fake news server in this
// process, AI off: all answering at once, every feed a second late, one feed hanging, and
// sweep after sweep over a full archive with feeds whose ids change at every request.
#ifdef LODESTONE_BENCH_FAKES
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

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

// A line of /proc/self/status in MiB ("VmRSS": resident now, "VmHWM": its high-water
// mark); -1 when it cannot be read.
double status_mib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  return -1;
}

// Starts a new high-water mark of the resident size, so that VmHWM tells the peak from
// here on (the sweeps') and not the set-up's. False when the kernel refuses.
bool restart_peak_rss() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return f.good();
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
// sweep should stay the same from the first sweep to the last. The resident peak is the
// sweeps' own (the high-water mark restarted after the set-up, which builds and writes
// the archive); max_rss_MiB is the whole run's, the set-up's included. Resident size is
// read after the first sweep, half-way and after the last: late_growth_MiB, what the
// second half of the sweeps added, is the one that shows a process still growing.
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
  double first_ms = 0, last_ms = 0, max_ms = 0, rss_first = 0, rss_mid = 0, rss_last = 0;
  std::size_t n = 0;
  const bool own_peak = restart_peak_rss();
  const double rss_before = status_mib("VmRSS");
  benchalloc::reset_peak();
  const std::size_t base = benchalloc::live.load();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = fakes::run(news::load_events(file, {}), std::chrono::seconds(60));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    events = r.ok() ? r->size() : 0;
    rss_last = status_mib("VmRSS");
    if (n == 0) first_ms = ms, rss_first = rss_last;
    if (++n == static_cast<std::size_t>(state.max_iterations) / 2) rss_mid = rss_last;
    last_ms = ms;
    max_ms = std::max(max_ms, ms);
  }
  // Read before the archive count below, which loads the archive on this thread.
  const double sweep_peak = own_peak ? status_mib("VmHWM") : max_rss_mib();
  const double max_rss = max_rss_mib();
  state.counters["archive_events"] = static_cast<double>(news::event_store::load(file).size());
  state.counters["archive_MiB"] = static_cast<double>(archive_bytes) / (1024.0 * 1024.0);
  state.counters["reply_events"] = static_cast<double>(events);
  state.counters["first_ms"] = first_ms;
  state.counters["last_ms"] = last_ms;
  state.counters["max_ms"] = max_ms;
  state.counters["peak_heap_MiB"] = static_cast<double>(benchalloc::peak.load() - base) / (1024.0 * 1024.0);
  state.counters["rss_before_MiB"] = rss_before;
  state.counters["sweep_peak_rss_MiB"] = sweep_peak;
  state.counters["rss_first_MiB"] = rss_first;
  state.counters["rss_mid_MiB"] = rss_mid;
  state.counters["rss_last_MiB"] = rss_last;
  state.counters["rss_growth_MiB"] = rss_last - rss_first;
  state.counters["late_growth_MiB"] = rss_last - rss_mid;
  state.counters["max_rss_MiB"] = max_rss;
}
BENCHMARK(BM_SweepFullArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
#endif
