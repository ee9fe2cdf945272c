#include "news/sweep.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "news/event_store.hpp"
#include "news/feeds.hpp"
#include "news/fetch.hpp"
#include "news/judge.hpp"
#include "news/weather.hpp"

namespace lode::news {

namespace {

std::atomic<std::uint64_t> g_sweeps{0};

// Where the archive was handled, for the tests. Never destroyed: a sweep left running at
// exit may still note its thread.
std::mutex& archive_threads_mu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::unordered_set<std::thread::id>& archive_thread_ids() {
  static auto* ids = new std::unordered_set<std::thread::id>;
  return *ids;
}

void drop_repeated_titles(std::vector<MarketEvent>& list) {
  std::unordered_set<std::string> seen;
  std::vector<MarketEvent> kept;
  kept.reserve(list.size());
  for (auto& e : list)
    if (seen.insert(headline_key(e)).second) kept.push_back(std::move(e));
  list = std::move(kept);
}

void newest_first(std::vector<MarketEvent>& list) {
  std::stable_sort(list.begin(), list.end(), [](const MarketEvent& a, const MarketEvent& b) {
    // Undated events (0 or less) go last.
    const std::int64_t ta = a.time > 0 ? a.time : INT64_MIN;
    const std::int64_t tb = b.time > 0 ? b.time : INT64_MIN;
    return ta > tb;
  });
}

// Who is sweeping now and who waits for its answer.
using Answer = Result<std::vector<MarketEvent>>;
using SharedAnswer = std::shared_ptr<const Answer>;
struct Gate {
  std::mutex mu;
  bool running = false;
  std::vector<rt::OneShot<SharedAnswer>> waiters;
};
Gate& gate() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& g = *new Gate();
  return g;
}

// Ends the running sweep's turn: its answer to every waiter, or, when the sweep was
// abandoned, the waiters' channels closed so that one of them sweeps instead.
struct Turn {
  SharedAnswer answer;
  ~Turn() {
    std::vector<rt::OneShot<SharedAnswer>> waiters;
    {
      std::lock_guard lk(gate().mu);
      gate().running = false;
      waiters.swap(gate().waiters);
    }
    for (auto& w : waiters) {
      if (answer)
        w.send(answer);
      else
        w.close();
    }
  }
};

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

namespace testing {
std::uint64_t sweeps_started() { return g_sweeps.load(); }
std::size_t archive_threads() {
  std::lock_guard lk(archive_threads_mu());
  return archive_thread_ids().size();
}
}  // namespace testing

boost::asio::thread_pool& sweep_pool() {
  // Never destroyed: work still running at exit must not hold the process up.
  static auto* pool = new boost::asio::thread_pool(1);
  return *pool;
}

namespace {

void note_archive_thread() {
  std::lock_guard lk(archive_threads_mu());
  archive_thread_ids().insert(std::this_thread::get_id());
}

// The sweep itself, run on the sweep's thread.
rt::awaitable<std::optional<Answer>> sweep(std::filesystem::path archive_path, std::vector<SymRef> universe) {
  FeedClient client;
  client.user_agent = kSweepUserAgent;

  note_archive_thread();
  bool damaged_unkept = false;
  std::vector<MarketEvent> archive = event_store::load(archive_path, &damaged_unkept);
  // What was handled already: by id, and by headline, for feeds whose ids change at every
  // request and for a copy of an archived headline in another feed.
  std::unordered_set<std::string> archived, archived_headlines;
  archived.reserve(archive.size());
  archived_headlines.reserve(archive.size());
  for (const auto& e : archive) {
    archived.insert(e.id);
    archived_headlines.insert(headline_key(e));
  }
  auto handled = [&](const MarketEvent& e) {
    return archived.contains(e.id) || archived_headlines.contains(headline_key(e));
  };
  const std::int64_t now = now_secs();

  // Feeds at most twelve at a time; their lists joined in the order they finished. The
  // shared state outlives this frame should the sweep be abandoned mid-way.
  struct Fetching {
    FeedClient client;
    std::vector<FeedDef> feeds = all_feeds();
    std::mutex mu;
    std::vector<MarketEvent> joined;
  };
  auto st = std::make_shared<Fetching>();
  st->client = client;
  std::function<rt::awaitable<void>(std::size_t)> one = [st](std::size_t i) -> rt::awaitable<void> {
    auto fetching = fetch_one(st->client, st->feeds[i]);
    auto events = co_await std::move(fetching);
    std::lock_guard lk(st->mu);
    std::move(events.begin(), events.end(), std::back_inserter(st->joined));
  };
  auto all = rt::for_each_bounded(st->feeds.size(), kFeedsInFlight, one);
  co_await std::move(all);
  std::vector<MarketEvent> joined;
  {
    std::lock_guard lk(st->mu);
    joined = std::move(st->joined);
  }

  // A date ahead of the clock is no date: such a headline takes the time it is first seen
  // and ranks by it, so it is neither cut as undated nor shown from the future.
  for (auto& e : joined)
    if (dated_ahead(e.time, now)) e.time = now;
  drop_repeated_titles(joined);
  newest_first(joined);
  if (joined.size() > kFreshCut) joined.resize(kFreshCut);
  std::vector<MarketEvent> fresh;
  for (auto& e : joined) {
    if (handled(e)) continue;
    e.time = seen_time(e.time, now);
    fresh.push_back(std::move(e));
  }

  const auto direct = direct_names(all_feeds());
  for (auto& e : fresh) e.tags = extract(e.title, e.category, direct.contains(e.source), universe);

  auto judging = judge_fresh(client, std::move(fresh));
  std::vector<MarketEvent> added = co_await std::move(judging);

  auto alerting = fetch_weather_events(client);
  auto alerts = co_await std::move(alerting);
  if (alerts) {
    std::size_t n = 0;
    for (auto& a : *alerts) {
      if (handled(a)) continue;
      a.time = seen_time(a.time, now);
      added.push_back(std::move(a));
      ++n;
    }
    if (n > 0) log::info(kLogTarget, "weather: added {} new NWS alerts", n);
    source_failures().ok("weather");
  } else {
    source_failures().fail("weather", fmt::format("weather: NWS fetch failed: {}", alerts.message()));
  }

  log::info(kLogTarget, "relevance: {} new headlines archived", added.size());
  // Done with them: the merge needs its own sets.
  archived = {};
  archived_headlines = {};
  note_archive_thread();
  std::vector<MarketEvent> merged = event_store::merge_prune(std::move(archive), std::move(added), now);
  // A damaged archive that could not be copied aside is the only copy of its text.
  if (damaged_unkept)
    log::warn(kLogTarget, "event archive: not saved, so as not to replace the damaged original");
  else if (Status s = event_store::save(archive_path, merged); !s)
    log::warn(kLogTarget, "event archive: save failed: {}", s.message());
  // The reply in a list of its own size: the merged list's room for a full archive goes
  // here, on this thread.
  const auto cut = merged.begin() + static_cast<std::ptrdiff_t>(std::min(merged.size(), kReplyCut));
  std::vector<MarketEvent> reply(std::make_move_iterator(merged.begin()), std::make_move_iterator(cut));
  std::vector<MarketEvent>().swap(merged);
  co_return Answer(std::move(reply));
}

}  // namespace

rt::awaitable<Result<std::vector<MarketEvent>>> fetch_events(std::filesystem::path archive_path,
                                                             std::vector<SymRef> universe) {
  ++g_sweeps;
  auto sweeping = sweep(std::move(archive_path), std::move(universe));
  auto on_its_thread = rt::run_on(sweep_pool().get_executor(), std::move(sweeping));
  auto answer = co_await std::move(on_its_thread);
  if (!answer) co_return err("sweep ended without an answer");  // not reached: a failure throws
  co_return std::move(*answer);
}

rt::awaitable<Result<std::vector<MarketEvent>>> load_events(std::filesystem::path archive,
                                                            std::vector<SymRef> universe) {
  for (;;) {
    std::optional<rt::OneShot<SharedAnswer>> wait;
    {
      std::lock_guard lk(gate().mu);
      if (gate().running) {
        wait.emplace();
        gate().waiters.push_back(*wait);
      } else {
        gate().running = true;
      }
    }
    if (wait) {
      auto receiving = wait->receive();
      auto got = co_await std::move(receiving);
      if (got && *got) co_return **got;
      continue;  // that sweep was abandoned: sweep anew
    }
    Turn turn;
    auto sweeping = fetch_events(archive, universe);
    Answer answer = co_await std::move(sweeping);
    turn.answer = std::make_shared<const Answer>(answer);
    co_return answer;
  }
}

std::string company_search_text(std::string_view trimmed_query) {
  std::string clean;
  for (char c : trimmed_query)
    if (c != '"') clean.push_back(c);
  return "\"" + clean + "\" (stock OR shares OR earnings) when:7d";
}

rt::awaitable<Result<std::vector<MarketEvent>>> company_news(std::string query, std::optional<std::string> tag) {
  const std::string trimmed = text::trim(query);
  if (trimmed.empty()) co_return std::vector<MarketEvent>{};
  if (trimmed.size() > kMaxCompanyQuery) co_return err("query too long");
  const FeedDef def{gn(company_search_text(trimmed)), "Company news", "markets"};
  FeedClient client;
  client.user_agent = kSweepUserAgent;
  auto fetching = fetch_feed(client, def);
  auto events = co_await std::move(fetching);
  if (!events) co_return events.error();
  const std::int64_t now = now_secs();
  drop_repeated_titles(*events);
  std::string mark = text::trim(tag ? *tag : trimmed);
  for (char& c : mark) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (auto& e : *events) {
    e.time = seen_time(e.time, now);
    e.tags = {mark};
    e.instrument = mark;
  }
  std::stable_sort(events->begin(), events->end(),
                   [](const MarketEvent& a, const MarketEvent& b) { return a.time > b.time; });
  if (events->size() > kCompanyCut) events->resize(kCompanyCut);
  log::info(kLogTarget, "company_news: {} headlines for {} tagged {}", events->size(), debug_quoted(trimmed),
            tag ? "Some(" + debug_quoted(*tag) + ")" : std::string("None"));
  co_return std::move(*events);
}

}  // namespace lode::news
