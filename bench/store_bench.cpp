/*
 * Times three uses of the store: reading back 50,000 journal rows, reading one symbol's day out of
 * a series, and appending points one at a time. Each benchmark closes any open store, opens a new
 * database in a temporary directory of its own, and does its filling before the timed loop. The
 * store calls take no handle and work on whichever database was opened last, so the order of close
 * and open matters. Afterwards the store is closed before its directory is removed.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "store/store.hpp"

using namespace lode;

namespace {
std::filesystem::path fresh_db() {
  // A writable array is needed because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/lodestone-bench-store-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(tmpl);
  // The database sits alone in its directory, so callers can remove parent_path() and take any
  // side files with it.
  return dir / "lodestone.db";
}
}  // namespace

static void BM_JournalAll50k(benchmark::State& state) {
  auto db = fresh_db();
  store::close();
  if (!store::open_at(db)) state.SkipWithError("open failed");
  std::vector<store::JournalRow> rows;
  for (int i = 0; i < 50'000; ++i)
    rows.push_back(
        {"1700000000000:ES" + std::to_string(i), "scaled out early, kept runner", {"setup", "a+"}, 1700000000000 + i});
  (void)store::journal_import(rows);
  for (auto _ : state) {
    // The result is destroyed at the end of each pass, so freeing the rows is timed along with
    // loading them.
    auto all = store::journal_all();
    benchmark::DoNotOptimize(all);
  }
  store::close();
  std::filesystem::remove_all(db.parent_path());
}
BENCHMARK(BM_JournalAll50k)->Unit(benchmark::kMillisecond);

static void BM_SeriesRangeOneDay(benchmark::State& state) {
  auto db = fresh_db();
  store::close();
  if (!store::open_at(db)) state.SkipWithError("open failed");
  // 86,400 points: one a second for a day, spread over four symbols.
  const std::int64_t t0 = 1'700'000'000'000;
  // ES gets each fourth point, 21,600 in all and four seconds apart, so the range read has to pick
  // one symbol out of four.
  for (int i = 0; i < 86'400; ++i) {
    (void)store::series_append("gex1m",
                               i % 4 == 0   ? "ES"
                               : i % 4 == 1 ? "NQ"
                               : i % 4 == 2 ? "CL"
                                            : "GC",
                               t0 + std::int64_t(i) * 1000, R"({"g":1.5})");
  }
  for (auto _ : state) {
    // The last point lies at t0 + 86,399,000, so this window spans the whole day.
    auto r = store::series_range("gex1m", "ES", t0, t0 + 86'400'000, std::nullopt);
    benchmark::DoNotOptimize(r);
  }
  store::close();
  std::filesystem::remove_all(db.parent_path());
}
BENCHMARK(BM_SeriesRangeOneDay)->Unit(benchmark::kMillisecond);

static void BM_SeriesAppendCommit(benchmark::State& state) {
  auto db = fresh_db();
  store::close();
  if (!store::open_at(db)) state.SkipWithError("open failed");
  std::int64_t t = 1'700'000'000'000;
  // t++ gives each append a new time, one millisecond after the last, so no two points share a
  // symbol and a time.
  for (auto _ : state) (void)store::series_append("gex1m", "ES", t++, R"({"g":1.5})");
  state.SetItemsProcessed(state.iterations());
  store::close();
  std::filesystem::remove_all(db.parent_path());
}
BENCHMARK(BM_SeriesAppendCommit);
