// The live books' slots and their public face: the spot sessions (evicting the least recently
// touched unpinned one past 8), CHARTED, the recorded pairs kept for the next start, and
// the perpetual's book stream and spot feed started and stopped as the chart changes.
#include "kraken/live_books.hpp"

#include <map>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "kraken/book_log.hpp"
#include "kraken/kraken.hpp"
#include "kraken/live_books_internal.hpp"
#include "platform/folders.hpp"

namespace lode::kraken {

namespace {

using namespace live_books_internal;

// Pinned sessions count too: with both flagships running, six places are left for other pairs.
constexpr std::size_t kMaxSessions = 8;
const char* const kFlagships[] = {"BTC/USD", "ETH/USD"};

// One running pair. `touched` is renewed by each ensure_session call for the pair and decides
// which session is evicted; a pinned session is passed over.
struct Session {
  Task task;
  Mono touched;
  bool pinned = false;
};

// The slots below are never destroyed: a worker still running at exit may use them.
std::mutex g_sessions_mu;  // SESSIONS
std::optional<std::map<std::string, Session>>& g_sessions =
    *new std::optional<std::map<std::string, Session>>();  // made by the first ensure_session
std::mutex g_charted_mu;                                   // CHARTED
std::optional<std::string>& g_charted = *new std::optional<std::string>();
std::mutex g_book_task_mu;  // BOOK_TASK
Task& g_book_task = *new Task();
std::mutex g_spot_task_mu;  // SPOT_TASK
Task& g_spot_task = *new Task();

void set_charted(const std::string& pair) {
  std::lock_guard lk(g_charted_mu);
  g_charted = pair;
}

std::optional<std::filesystem::path> sticky_path() {
  auto dir = folders::app_data();
  if (dir.empty()) return std::nullopt;
  (void)folders::ensure(dir);
  return dir / "recorded-pairs.json";
}

// Copies the unpinned pairs under the lock and writes the file after releasing it, so the disk
// write does not hold SESSIONS. Pinned flagships are left out because start_recorders adds them
// itself.
void save_sticky() {
  Json pairs = Json::array();
  {
    std::lock_guard lk(g_sessions_mu);
    if (g_sessions)
      for (const auto& [pair, s] : *g_sessions)
        if (!s.pinned) pairs.push_back(pair);
  }
  auto path = sticky_path();
  if (!path) return;
  (void)write_whole(*path, pairs.dump());
}

// Stops the slot's task and puts `next` in its place under one lock. An empty Task has no Stop, so
// aborting one does nothing, and passing {} just stops the old task. The abort does not wait for
// that task to end.
void replace_task(std::mutex& mu, Task& slot, Task next) {
  std::lock_guard lk(mu);
  slot.abort();
  slot = std::move(next);
}

}  // namespace

bool is_charted(const std::string& pair) {
  std::lock_guard lk(g_charted_mu);
  return g_charted && *g_charted == pair;
}

void ensure_session(const std::string& pair, bool pinned) {
  {
    std::lock_guard lk(g_sessions_mu);
    if (!g_sessions) g_sessions.emplace();
    auto& sessions = *g_sessions;
    if (auto it = sessions.find(pair); it != sessions.end()) {
      it->second.touched = clock::mono();
      if (pinned) it->second.pinned = true;
      return;
    }
    auto body = [pair](std::shared_ptr<Stop> stop) { return spot_session_task(pair, std::move(stop)); };
    sessions.emplace(pair, Session{start_task(std::move(body)), clock::mono(), pinned});
    // The new session is already counted, so a ninth pair makes one go: the earliest `touched`
    // among those neither pinned nor charted. When none qualifies, the map stays above the limit.
    // is_charted takes CHARTED while SESSIONS is held, the one order the locks allow.
    while (sessions.size() > kMaxSessions) {
      auto victim = sessions.end();
      for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (it->second.pinned || is_charted(it->first)) continue;
        if (victim == sessions.end() || it->second.touched < victim->second.touched) victim = it;
      }
      if (victim == sessions.end()) break;
      // Copied because the erase destroys the key that the log line still needs.
      std::string gone = victim->first;
      victim->second.task.abort();
      sessions.erase(victim);
      log::info("kraken", "spot session evicted ({}) -- {} live", gone, sessions.size());
    }
    log::info("kraken", "spot session up ({}) -- {} live", pair, sessions.size());
  }
  // Called after the block, since save_sticky takes the same non-recursive mutex.
  save_sticky();
}

void start_recorders() {
  std::vector<std::string> kept;
  if (auto path = sticky_path()) {
    std::string text;
    if (read_text(*path, text)) {
      Json doc = Json::parse(text, nullptr, false);
      // One element that is not text spoils the whole list: ["SOL/USD", 5] restores nothing.
      bool all_text = doc.is_array();
      if (all_text)
        for (const auto& e : doc) all_text = all_text && e.is_string();
      if (all_text)
        for (const auto& e : doc) {
          const auto& p = e.get_ref<const std::string&>();
          // Flagships are dropped here because they are started pinned below; alone in the file,
          // they do not wake the recorders.
          if (p.find('/') != std::string::npos && p != "BTC/USD" && p != "ETH/USD") kept.push_back(p);
        }
    }
  }
  if (kept.empty()) {
    log::info("kraken",
              "background book recorders idle: no crypto pair charted on this install (flagships start with the first "
              "one)");
    return;
  }
  // Pinned and started first, so that no later pair can evict them.
  for (const char* f : kFlagships) ensure_session(f, true);
  for (const auto& p : kept) ensure_session(p, false);
  std::size_t count = 0;
  {
    std::lock_guard lk(g_sessions_mu);
    count = g_sessions ? g_sessions->size() : 0;
  }
  log::info("kraken", "background book recorders up: {} pairs (flagships [\"{}\", \"{}\"])", count, kFlagships[0],
            kFlagships[1]);
}

void book_start(const std::string& product) {
  if (product.find('/') != std::string::npos) {
    // Set before the session starts: the eviction in ensure_session passes over the charted pair.
    set_charted(product);
    clear_spot_book();
    ensure_session(product, false);
    // A session that is already connected sends no new "up", so the interface is told here.
    emit("kraken-book-status", Json("up"));
    replace_task(g_book_task_mu, g_book_task, {});
    replace_task(g_spot_task_mu, g_spot_task, {});
    return;
  }
  clear_spot_book();
  Task spot;
  if (auto pair = spot_pair_of(product)) {
    auto body = [pair = *pair](std::shared_ptr<Stop> stop) { return spot_feed_task(pair, std::move(stop)); };
    spot = start_task(std::move(body));
  }
  // Replaced even when the product has no spot pair: the empty Task then stops the previous feed.
  replace_task(g_spot_task_mu, g_spot_task, std::move(spot));
  auto body = [product](std::shared_ptr<Stop> stop) { return futures_book_task(product, std::move(stop)); };
  replace_task(g_book_task_mu, g_book_task, start_task(std::move(body)));
}

void book_stop() {
  replace_task(g_book_task_mu, g_book_task, {});
  replace_task(g_spot_task_mu, g_spot_task, {});
  // Cleared after the stop: a feed rechecks its flag under the slot's lock, so it cannot put a
  // book back once this has run.
  clear_spot_book();
}

namespace testing {

void reset_books() {
  // The copies share their Stop with the originals, so the tasks can still be waited for after the
  // slots are emptied.
  std::vector<Task> ended;
  {
    std::lock_guard lk(g_book_task_mu);
    ended.push_back(g_book_task);
  }
  {
    std::lock_guard lk(g_spot_task_mu);
    ended.push_back(g_spot_task);
  }
  book_stop();
  {
    std::lock_guard lk(g_sessions_mu);
    if (g_sessions)
      for (auto& [pair, s] : *g_sessions) {
        s.task.abort();
        ended.push_back(s.task);
      }
    g_sessions.reset();
  }
  // Aborted tasks stop at their next suspension point; wait for that, so that none sends
  // into the next test's shell.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The five seconds are shared by all the tasks, not granted to each.
  for (const auto& t : ended)
    while (!t.finished() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard lk(g_charted_mu);
    g_charted.reset();
  }
  clear_waits();
}

std::vector<std::string> session_pairs() {
  std::vector<std::string> out;
  std::lock_guard lk(g_sessions_mu);
  if (g_sessions)
    for (const auto& [pair, s] : *g_sessions) out.push_back(pair);
  return out;
}

}  // namespace testing

}  // namespace lode::kraken
