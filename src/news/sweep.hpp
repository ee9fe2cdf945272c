#pragma once
// The event sweep behind `load_events`, and company news: the feeds fetched, fresh
// headlines tagged and judged, alerts added, the 24-hour archive merged and saved.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "news/events.hpp"
#include "news/extract.hpp"

namespace lode::news {

// The agent every sweep and company-news request is sent with.
inline constexpr const char* kSweepUserAgent = "Mozilla/5.0 (compatible; lodestone/0.2; +https://lodestone.app)";
inline constexpr std::size_t kFeedsInFlight = 12;
inline constexpr std::size_t kFreshCut = 300;
inline constexpr std::size_t kReplyCut = 500;

// The one thread a sweep's own work runs on: reading the feeds it fetched, matching,
// judging the answers, and the archive read, merged and written. A full archive is the
// sweep's largest transient; on whichever runtime worker a sweep happened to resume, it
// left each worker's malloc arena grown to that size, so the process grew sweep after
// sweep to workers × archive. On one thread it costs one arena's worth, the same every
// sweep, and no runtime worker is held up by it.
boost::asio::thread_pool& sweep_pool();

// One full sweep (steps 2 to 17): the newest 500 archived events after it.
rt::awaitable<Result<std::vector<MarketEvent>>> fetch_events(std::filesystem::path archive,
                                                             std::vector<SymRef> universe);

// As fetch_events, one sweep at a time: a call arriving while a sweep runs waits for it
// and answers that sweep's list (its universe only ever tags fresh headlines).
rt::awaitable<Result<std::vector<MarketEvent>>> load_events(std::filesystem::path archive,
                                                            std::vector<SymRef> universe);

inline constexpr std::size_t kMaxCompanyQuery = 64;  // bytes, after trimming
inline constexpr std::size_t kCompanyCut = 40;

// The news-search text of a company query: the trimmed query without double quotes,
// quoted, then " (stock OR shares OR earnings) when:7d".
std::string company_search_text(std::string_view trimmed_query);

// Recent headlines naming one company, newest first, at most 40, each tagged with the
// upper-case tag (or query).
rt::awaitable<Result<std::vector<MarketEvent>>> company_news(std::string query, std::optional<std::string> tag);

namespace testing {
// Sweeps started since the process began (a waiting call starts none).
std::uint64_t sweeps_started();
// The distinct threads that have read or written the archive for a sweep.
std::size_t archive_threads();
}  // namespace testing

}  // namespace lode::news
