// A live book's outputs: snapshots recorded to its book log (pruned when a writer starts
// and hourly) and "kraken-book" events, both throttled, and each version 2 element
// applied with its checksum checked.
#include "core/lane.hpp"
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

// Every book log is written by one thread of its own, in the order handed over: a read
// loop never waits for a disk or for the blocking pool. About half a minute of records of
// every live book may wait; past that, records are dropped, never frames.
rt::Lane& writer() {
  static auto& lane = *new rt::Lane("book log", 1, 32);
  return lane;
}

bool hand_prune(const std::filesystem::path& path) {
  return writer().try_post([p = path] { prune_book_log(p); });
}

// Hands one record over; says so once when recording stops for a full queue, and once when
// it starts again. The log is pruned hourly too, so a session that stays up for days still
// keeps 36 hours.
void record(const std::filesystem::path& path, const std::string& name, BookSnapshot snap, Mono now, LogState& state) {
  if (now - state.last_prune >= kPruneEvery && hand_prune(path)) state.last_prune = now;
  const std::int64_t at = std::max<std::int64_t>(0, clock::unix_millis());
  if (!writer().try_post([p = path, snap = std::move(snap), at] { (void)append_book_log(p, snap, at); })) {
    if (state.dropped++ == 0)
      log::warn("kraken", "book log behind ({}): records are dropped until it catches up; the book goes on", name);
    return;
  }
  if (state.dropped > 0) {
    log::info("kraken", "book log caught up ({}): {} records dropped", name, state.dropped);
    state.dropped = 0;
  }
}

}  // namespace

void emit(const char* event, const Json& payload) {
  try {
    shell().emit(event, payload);
  } catch (...) {
    // A window that cannot take an event does not stop a book.
  }
}

void hand_start_prune(const std::string& name) {
  if (auto path = book_log_path(name)) (void)hand_prune(*path);
}

void put_out(BookOutputs& out, const Book& book, const std::string& name, bool events,
             void (*finish)(BookSnapshot&, const Book&), LogState& state) {
  Mono now = clock::mono();
  bool record_due = !out.last_record || now - *out.last_record >= kRecordEvery;
  bool event_due = events && (!out.last_event || now - *out.last_event >= kEventEvery);
  if (!record_due && !event_due) return;
  auto snap = snapshot(book, name);
  if (!snap) return;
  finish(*snap, book);
  if (event_due) {
    out.last_event = now;
    emit("kraken-book", to_json(*snap));
  }
  if (record_due) {
    out.last_record = now;
    if (out.path) record(*out.path, name, std::move(*snap), now, state);
  }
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
