// A live book's outputs: snapshots recorded to its book log (pruned when a writer starts
// and hourly) and "kraken-book" events, both throttled, and each version 2 element
// applied with its checksum checked.
#include "core/log.hpp"
#include "kraken/book_log.hpp"
#include "kraken/live_books_internal.hpp"
#include "platform/shell.hpp"

namespace lode::kraken::live_books_internal {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kEventEvery{100};
constexpr milliseconds kRecordEvery{5000};
constexpr std::chrono::hours kPruneEvery{1};

// Book-log work runs on the blocking pool, never on a runtime worker.
rt::awaitable<void> append_off_thread(std::filesystem::path path, BookSnapshot snap) {
  auto fn = [path = std::move(path), snap = std::move(snap)] { (void)append_book_log(path, snap); };
  co_await rt::blocking(std::move(fn));
}

// A writer prunes its log when it starts and then hourly, so a session that stays up for
// days still keeps 36 hours.
rt::awaitable<void> record(const std::filesystem::path& path, const BookSnapshot& snap, Mono now, Mono& last_prune) {
  if (now - last_prune >= kPruneEvery) {
    last_prune = now;
    auto fn = [p = path] { prune_book_log(p); };
    co_await rt::blocking(std::move(fn));
  }
  co_await append_off_thread(path, snap);
}

}  // namespace

void emit(const char* event, const Json& payload) {
  try {
    shell().emit(event, payload);
  } catch (...) {
    // A window that cannot take an event does not stop a book.
  }
}

rt::awaitable<void> prune_off_thread(const std::string& name) {
  auto path = book_log_path(name);
  if (!path) co_return;
  auto fn = [p = *path] { prune_book_log(p); };
  co_await rt::blocking(std::move(fn));
}

// True when a stop came while the snapshot was written.
rt::awaitable<bool> put_out(BookOutputs& out, const Book& book, const std::string& name, bool events,
                            void (*finish)(BookSnapshot&, const Book&), Mono& last_prune, const Stop& stop) {
  Mono now = clock::mono();
  bool record_due = !out.last_record || now - *out.last_record >= kRecordEvery;
  bool event_due = events && (!out.last_event || now - *out.last_event >= kEventEvery);
  if (!record_due && !event_due) co_return false;
  auto snap = snapshot(book, name);
  if (!snap) co_return false;
  finish(*snap, book);
  if (record_due) {
    out.last_record = now;
    if (out.path) co_await record(*out.path, *snap, now, last_prune);
    if (stop.stopped()) co_return true;
  }
  if (event_due) {
    out.last_event = now;
    emit("kraken-book", to_json(*snap));
  }
  co_return false;
}

Status apply_checked(Book& book, const V2Entry& entry, bool& check, const std::string& pair) {
  apply_v2_levels(book, entry);
  truncate_book(book);
  // The book widens its scale to every price it is sent, so the checksum holds at any
  // precision; only a price beyond the widest scale could merge two levels.
  if (check) {
    for (const auto* side : {&entry.bids, &entry.asks})
      for (const auto& l : *side)
        if (check && l.has_price && finer_than(l.price_text, book.scale)) {
          check = false;
          log::info("kraken", "book checksum not verified ({}): prices finer than 10^-{}", pair, book.scale);
        }
  }
  if (check && entry.checksum && book_checksum(book) != *entry.checksum) return err("book checksum mismatch");
  return {};
}

}  // namespace lode::kraken::live_books_internal
