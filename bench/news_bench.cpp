/*
 * Measures three stages of news handling: reading a large RSS feed into events, tagging headlines
 * with instruments, and the keyword test on its own. Inputs are generated in memory before the
 * timed loops, so neither network nor disk takes part. For the feed, libxml2's allocator is
 * replaced during static initialisation by functions that update the same live and peak counters
 * the benchmark reads, which lets it report the extra heap of a parse. The two headline benchmarks
 * share one set of 300 titles.
 */
#include <benchmark/benchmark.h>

#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "news/extract.hpp"
#include "news/feed_reader.hpp"
#include "news/fetch.hpp"
#include "news/keyword.hpp"

using namespace lode;

namespace {

// libxml2 allocates with malloc, past operator new: route it through the same counters
// so the reader's peak includes its document tree.
void* xml_malloc(std::size_t n) {
  // malloc(0) may return null, which the library would take for a failure, so at least one byte is
  // requested.
  void* p = std::malloc(n ? n : 1);
  if (!p) return nullptr;
  // The usable size is counted, not the requested one, because a free is given only the pointer
  // and must subtract the same amount. fetch_add returns the old total, hence the second addition.
  const std::size_t now = benchalloc::live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t pk = benchalloc::peak.load();
  // A failed exchange reloads pk, so the loop ends either when this total is stored or when
  // another thread has recorded one at least as high.
  while (now > pk && !benchalloc::peak.compare_exchange_weak(pk, now)) {}
  return p;
}
void xml_free(void* p) {
  if (!p) return;
  // The size has to be read before the block is released.
  benchalloc::live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void* xml_realloc(void* p, std::size_t n) {
  // Read first, because a successful realloc may release the old block. If it fails, the old block
  // stays valid and its count is left as it was.
  const std::size_t old = p ? malloc_usable_size(p) : 0;
  void* q = std::realloc(p, n ? n : 1);
  if (!q) return nullptr;
  benchalloc::live.fetch_sub(old);
  const std::size_t now = benchalloc::live.fetch_add(malloc_usable_size(q)) + malloc_usable_size(q);
  std::size_t pk = benchalloc::peak.load();
  while (now > pk && !benchalloc::peak.compare_exchange_weak(pk, now)) {}
  return q;
}
// Allocates through xml_malloc so that the later xml_free subtracts bytes that were really added;
// the length includes the terminating zero.
char* xml_strdup(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(xml_malloc(n));
  if (p) std::memcpy(p, s, n);
  return p;
}
// The hooks must be in place before libxml2 allocates anything, or xml_free would subtract blocks
// that were never counted. Initialising a namespace-scope constant does this ahead of the
// benchmarks.
const bool g_xml_counted = [] {
  xmlMemSetup(xml_free, xml_malloc, xml_realloc, xml_strdup);
  return true;
}();

// 20,000 RSS items, as large as the reader's 8 MiB cap lets a feed be.
std::string large_feed() {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><title>Large</title>\n";
  for (int i = 0; i < 20'000; ++i) {
    // Inside CDATA the &amp; is literal text, so the XML parser hands it on undecoded, while the
    // description's escaped tags come out of the parser as HTML markup.
    out += "<item><title><![CDATA[Headline number " + std::to_string(i) +
           ": Oil &amp; gas futures move as OPEC+ weighs output]]></title>"
           "<link>https://wire.example/articles/2025/06/10/" +
           std::to_string(i) + "</link><guid isPermaLink=\"false\">wire-" + std::to_string(i) +
           "</guid><pubDate>Tue, 10 Jun 2025 14:30:00 GMT</pubDate>"
           "<description>&lt;p&gt;Brent crude rose as traders weighed supply; "
           "analysts expect volatility.&lt;/p&gt;</description><dc:creator>Desk</dc:creator></item>\n";
  }
  out += "</channel></rss>\n";
  return out;
}

}  // namespace

// Reads a 20,000-item feed and maps it to events; reports MB/s and the peak extra heap.
static void BM_FeedReadLarge(benchmark::State& state) {
  (void)g_xml_counted;
  // Built before the baseline is read, so the feed text itself is not part of the extra heap.
  const std::string body = large_feed();
  const news::FeedDef def{"https://wire.example/feed", "Wire", "energy"};
  std::size_t events = 0;
  std::size_t extra = 0;
  for (auto _ : state) {
    const std::size_t base = benchalloc::live.load();
    benchalloc::reset_peak();
    auto feed = news::read_feed(body);
    // Leaves at once, since the feed is dereferenced just below.
    if (!feed) {
      state.SkipWithError(feed.message().c_str());
      return;
    }
    auto list = news::to_events(*feed, def);
    events = list.size();
    benchmark::DoNotOptimize(list);
    // Taken while both the parsed feed and the event list are alive; the largest figure over the
    // iterations is kept.
    extra = std::max(extra, benchalloc::peak.load() - base);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(body.size()) * state.iterations());
  state.counters["feed_MiB"] = static_cast<double>(body.size()) / (1 << 20);
  state.counters["events"] = static_cast<double>(events);
  state.counters["peak_extra_MiB"] = static_cast<double>(extra) / (1 << 20);
}
BENCHMARK(BM_FeedReadLarge)->Unit(benchmark::kMillisecond);

namespace {

std::vector<std::string> headlines() {
  const char* kForms[] = {
      "Oil tanker attacked near Hormuz as crude jumps",  "Apple unveils new chips for AI data center demand",
      "Brazil's central bank cuts rates as real slides", "Fed holds rates; Powell says inflation cooling",
      "Gold and silver rally on safe-haven demand",      "Nvidia shares climb after earnings beat estimates",
      "Warning over software update at major retailer",  "USDBRL jumps after fiscal plan; peso follows",
      "China export controls on rare earths widen",      "Exxon and Chevron weigh LNG expansion",
  };
  std::vector<std::string> out;
  // Each of the ten forms appears 30 times, and the number appended makes every title distinct.
  for (int i = 0; i < 300; ++i) out.push_back(std::string(kForms[i % 10]) + " (" + std::to_string(i) + ")");
  return out;
}

std::vector<news::SymRef> universe() {
  const char* kRefs[][2] = {
      {"AAPL", "Apple Inc."},
      {"MSFT", "Microsoft Corporation"},
      {"NVDA", "NVIDIA Corporation"},
      {"AMZN", "Amazon.com Inc."},
      {"GOOGL", "Alphabet Inc. Class A"},
      {"META", "Meta Platforms Inc."},
      {"TSLA", "Tesla Inc."},
      {"JPM", "JPMorgan Chase & Co."},
      {"BAC", "Bank of America Corp"},
      {"XOM", "Exxon Mobil"},
      {"CVX", "Chevron Corporation"},
      {"F", "Ford Motor Company"},
      {"CL", "Crude Oil Futures"},
      {"GC", "Gold Futures"},
      {"SI", "Silver Futures"},
      {"NG", "Natural Gas Futures"},
      {"ES", "E-mini S&P 500"},
      {"NQ", "E-mini Nasdaq 100"},
      {"HG", "Copper Futures"},
      {"ZC", "Corn Futures"},
  };
  std::vector<news::SymRef> out;
  for (int i = 0; i < 50; ++i) {
    const auto& r = kRefs[i % 20];
    // The 20 references are cycled to fill 50 places. From index 20 on the symbol gets the index
    // as a suffix, so 20 gives AAPL20 and 49 gives XOM49, but the names repeat: Apple Inc. is
    // there three times.
    out.push_back({std::string(r[0]) + (i >= 20 ? std::to_string(i) : ""), r[1]});
  }
  return out;
}

}  // namespace

// Tags 300 headlines against a 50-instrument universe (one sweep's worth).
static void BM_Extract300(benchmark::State& state) {
  const auto titles = headlines();
  const auto u = universe();
  for (auto _ : state) {
    // One iteration covers all 300 titles, so the reported time is for the whole batch, not for
    // one headline.
    for (const auto& t : titles) benchmark::DoNotOptimize(news::extract(t, "markets", true, u));
  }
  state.counters["headlines"] = static_cast<double>(titles.size());
}
BENCHMARK(BM_Extract300)->Unit(benchmark::kMillisecond);

// The keyword test over 300 headlines.
static void BM_KeywordRelevant300(benchmark::State& state) {
  const auto titles = headlines();
  for (auto _ : state) {
    // Passing the result on keeps the compiler from dropping a call whose answer is otherwise
    // unused.
    for (const auto& t : titles) benchmark::DoNotOptimize(news::keyword_relevant(t));
  }
  state.counters["headlines"] = static_cast<double>(titles.size());
}
BENCHMARK(BM_KeywordRelevant300)->Unit(benchmark::kMicrosecond);
