/*
 * Times command lookup, the reading of a large argument text and two logging calls, and supplies
 * main for the binary. The first two also take differences of the shared benchalloc counters
 * around the measured work, so their input is built before the starting value is read. The
 * file-logging case installs the logger into a temporary folder and uninstalls it before that
 * folder is removed.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "app/commands.hpp"
#include "core/log.hpp"

using namespace lode;

// Looks up every command name plus as many unknown names; reports allocations per lookup.
static void BM_CommandLookup(benchmark::State& state) {
  std::vector<std::string> names;
  for (const auto& e : cmd::all()) {
    names.emplace_back(e.name);
    std::string miss(e.name);
    // The miss differs from a real name in the case of its first letter alone, so it has the same
    // length.
    miss[0] = static_cast<char>(std::toupper(miss[0]));
    names.push_back(miss);
  }
  std::size_t i = 0;
  std::size_t before = benchalloc::count.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(cmd::find(names[i]));
    if (++i == names.size()) i = 0;
  }
  state.counters["allocs_per_lookup"] = benchmark::Counter(static_cast<double>(benchalloc::count.load() - before) /
                                                           static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CommandLookup);

// Reads a save_snapshot argument of 32 MiB byte values sent as a JSON array of numbers.
static void BM_SnapshotArgs(benchmark::State& state) {
  const std::size_t n = 33'554'432;
  std::mt19937 rng(7);
  std::string text = "{\"name\":\"chart\",\"bytes\":[";
  // A value takes at most three digits and a comma, so n * 4 + 64 bytes, a little over 128 MiB,
  // hold the text without regrowth.
  text.reserve(n * 4 + 64);
  for (std::size_t k = 0; k < n; ++k) {
    if (k) text.push_back(',');
    text += std::to_string(rng() & 0xff);
  }
  text += "]}";
  const cmd::Entry* e = cmd::find("save_snapshot");
  cmd::Request req{"save_snapshot", std::move(text)};
  std::size_t extra = 0;
  for (auto _ : state) {
    // The request text is already part of base, so extra shows what reading adds on top of it, as
    // the largest value over the iterations.
    std::size_t base = benchalloc::live.load();
    benchalloc::reset_peak();
    auto args = cmd::read_args(*e, req);
    if (!args) state.SkipWithError(args.message().c_str());
    extra = std::max(extra, benchalloc::peak.load() - base);
    benchmark::DoNotOptimize(args);
  }
  state.counters["payload_MiB"] = static_cast<double>(n) / (1 << 20);
  state.counters["extra_MiB"] = static_cast<double>(extra) / (1 << 20);
  state.counters["text_MiB"] = static_cast<double>(req.args.size()) / (1 << 20);
}
BENCHMARK(BM_SnapshotArgs)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_SuppressedDebug(benchmark::State& state) {
  for (auto _ : state) log::debug("bench", "value {}", 42);
}
BENCHMARK(BM_SuppressedDebug);

static void BM_InfoToFile(benchmark::State& state) {
  char tmpl[] = "/tmp/lodestone-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  log::Options o;
  o.dir = dir;
  o.console = nullptr;
  if (!log::install(o)) state.SkipWithError("install failed");
  for (auto _ : state) log::info("bench", "load_history {}: {} bars in {}ms", "ES.v.0", 2880, 41);
  state.SetItemsProcessed(state.iterations());
  log::uninstall();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InfoToFile);

BENCHMARK_MAIN();
