/*
 * Writes, reads and prunes the trade journal and the recorded series, with one prepared statement
 * per call. The public functions hand a lambda to locked, and with_db runs it while holding the
 * mutex of the one slot that the process shares. The first failing statement ends a call and its
 * error travels back as a Result; with_db also calls damage_met when that failure points to a
 * damaged file. A single unreadable value is milder: reads mark it on its row and go on.
 */
#include "store/store.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "store/aside.hpp"
#include "store/findings.hpp"
#include "store/marks.hpp"

namespace lode::store {

namespace fs = std::filesystem;

namespace detail {
Slot& slot() {
  // Leaked on purpose: commands may still run on detached threads during exit.
  static Slot* s = new Slot;
  return *s;
}

// Called by with_db with the store mutex held, so damage_told needs no lock of its own.
void damage_met(Slot& s, const std::string& what) {
  // Every later statement on the damaged pages may meet it again: it is told once.
  if (s.damage_told) return;
  s.damage_told = true;
  const std::string damage =
      fmt::format("{} is damaged (SQLite found it while running: {})", s.file.filename().string(), plain_words(what));
  mark_damage(s.file, damage);
}
}  // namespace detail

namespace {

std::string encode_tags(const std::vector<std::string>& tags) {
  try {
    return Json(tags).dump();
  } catch (const std::exception&) {
    return "[]";
  }
}

// nullopt when the text is not a JSON array of strings.
std::optional<std::vector<std::string>> decode_tags(const std::string& text) {
  // With exceptions off, bad text gives a discarded value, which is no array and so ends as
  // nullopt. The text "[]" gives an empty list instead, which is not damage.
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : j) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

// The mutex is not recursive: fn must not call a store function that takes it again, or the thread
// waits on itself.
template <class T>
Result<T> locked(const std::function<Result<T>(sql::Conn&)>& fn) {
  return with_db<T>(fn);
}

// Fills the value type with_db asks for when a statement has nothing to answer; as_status drops it
// again.
struct Unit {};

Status as_status(const Result<Unit>& r) {
  if (!r) return r.error();
  return {};
}

}  // namespace

Json to_json(const JournalRow& r) {
  Json j{{"trade_key", r.trade_key}, {"note", r.note}, {"tags", r.tags}, {"edited", r.edited}};
  if (!r.damaged.empty()) j["damaged"] = r.damaged;
  return j;
}

// Here data stays a string that holds JSON text, so whoever reads the result parses it separately.
Json to_json(const SeriesRow& r) {
  Json j{{"t_ms", r.t_ms}, {"data", r.data}};
  if (!r.damaged.empty()) j["damaged"] = r.damaged;
  return j;
}

// ---- journal ---------------------------------------------------------------------

Status journal_set(std::string_view trade_key, std::string_view note, const std::vector<std::string>& tags,
                   std::int64_t edited, KeepStored keep) {
  return as_status(locked<Unit>([&](sql::Conn& c) -> Result<Unit> {
    // A column kept as stored is not emptied by the edit: the row stays.
    if (text::blank(note) && tags.empty() && !keep.note && !keep.tags) {
      auto st = c.prepare("DELETE FROM journal WHERE trade_key = ?1");
      if (!st) return st.error();
      if (auto s = st->bind(1, trade_key); !s) return s.error();
      if (auto s = st->run(); !s) return s.error();
      return Unit{};
    }
    // Inside DO UPDATE a bare note or tags means the stored value, so a kept column is set to
    // itself. With keep.note set and tags {"a"}, a stored row keeps its note and takes ["a"] and
    // the new time. With no row stored yet the VALUES list applies and the keep flags change
    // nothing.
    auto st = c.prepare(
        "INSERT INTO journal (trade_key, note, tags, edited) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(trade_key) DO UPDATE SET note = CASE WHEN ?5 THEN note ELSE ?2 END, tags = CASE WHEN ?6 THEN tags "
        "ELSE ?3 END, edited = ?4");
    if (!st) return st.error();
    std::string tag_text = encode_tags(tags);
    if (auto s = st->bind(1, trade_key); !s) return s.error();
    if (auto s = st->bind(2, note); !s) return s.error();
    if (auto s = st->bind(3, tag_text); !s) return s.error();
    if (auto s = st->bind(4, edited); !s) return s.error();
    if (auto s = st->bind(5, std::int64_t{keep.note}); !s) return s.error();
    if (auto s = st->bind(6, std::int64_t{keep.tags}); !s) return s.error();
    if (auto s = st->run(); !s) return s.error();
    return Unit{};
  }));
}

Result<std::vector<JournalRow>> journal_all() {
  return locked<std::vector<JournalRow>>([](sql::Conn& c) -> Result<std::vector<JournalRow>> {
    // There is no ORDER BY, so callers must not rely on the order of the rows.
    auto st = c.prepare("SELECT trade_key, note, tags, edited FROM journal");
    if (!st) return st.error();
    std::vector<JournalRow> rows;
    std::vector<DamagedRow> damaged;
    for (;;) {
      auto more = st->step();
      // A failed step drops the rows read so far and returns before any finding is kept.
      if (!more) return more.error();
      if (!*more) break;
      // One damaged value costs its row's mark, never the journal: the row is read as well
      // as it can be and its stored bytes are left as they are.
      JournalRow r;
      DamagedRow d;
      auto text = [&](int i, const char* column) {
        auto v = st->column_text(i);
        if (v) return std::move(*v);
        d.columns.push_back(column);
        return st->column_lossy(i);
      };
      d.trade_key = text(0, "trade_key");
      // Must follow the key's read at once: here columns can hold nothing but "trade_key", while
      // the reads below add names that do not set the row aside.
      d.set_aside = !d.columns.empty();
      r.note = text(1, "note");
      // Tags that are not a list of texts are shown as none, and marked: what is stored is
      // not what is shown, so an edit that leaves the tags alone must not write "[]" over them.
      const std::size_t marked = d.columns.size();
      const std::string tag_text = text(2, "tags");
      // The count taken before the read shows whether the text itself was already marked, so
      // "tags" is not listed twice. A stored {"a":1} reads well as text, fails the decode and is
      // marked here.
      if (auto tags = decode_tags(tag_text))
        r.tags = std::move(*tags);
      else if (d.columns.size() == marked)
        d.columns.push_back("tags");
      if (auto edited = st->column_i64(3))
        r.edited = *edited;
      else
        d.columns.push_back("edited");
      d.edited = r.edited;
      if (!d.columns.empty()) {
        r.damaged = d.columns;
        // Comes before the skip below, so a row left out of the answer still reaches the findings.
        damaged.push_back(d);
      }
      if (d.set_aside) continue;
      r.trade_key = d.trade_key;
      rows.push_back(std::move(r));
    }
    keep_row_findings(damaged);
    return rows;
  });
}

Result<std::uint64_t> journal_import(const std::vector<JournalRow>& rows) {
  return locked<std::uint64_t>([&](sql::Conn& c) -> Result<std::uint64_t> {
    // Each insert commits on its own: the first failure ends the import and the rows
    // inserted before it stay.
    auto st = c.prepare("INSERT OR IGNORE INTO journal (trade_key, note, tags, edited) VALUES (?1, ?2, ?3, ?4)");
    if (!st) return st.error();
    std::uint64_t count = 0;
    for (const auto& r : rows) {
      std::string tag_text = encode_tags(r.tags);
      if (auto s = st->bind(1, r.trade_key); !s) return s.error();
      if (auto s = st->bind(2, r.note); !s) return s.error();
      if (auto s = st->bind(3, tag_text); !s) return s.error();
      if (auto s = st->bind(4, r.edited); !s) return s.error();
      if (auto s = st->run(); !s) return s.error();
      // A row whose key is already stored is ignored and adds 0: three rows with the second one
      // present give 1 + 0 + 1 = 2.
      count += static_cast<std::uint64_t>(c.changes());
      // SQLite refuses new bindings on a statement that was stepped and not reset, so the next row
      // depends on this.
      if (auto s = st->reset(); !s) return s.error();
    }
    return count;
  });
}

// ---- recorded series -------------------------------------------------------------

Status series_append(std::string_view series, std::string_view symbol, std::int64_t t_ms, std::string_view data) {
  return as_status(locked<Unit>([&](sql::Conn& c) -> Result<Unit> {
    // Recording the same series, symbol and time again replaces the data and leaves one point.
    auto st = c.prepare(
        "INSERT INTO series (series, symbol, t_ms, data) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(series, symbol, t_ms) DO UPDATE SET data = ?4");
    if (!st) return st.error();
    if (auto s = st->bind(1, series); !s) return s.error();
    if (auto s = st->bind(2, symbol); !s) return s.error();
    if (auto s = st->bind(3, t_ms); !s) return s.error();
    if (auto s = st->bind(4, data); !s) return s.error();
    if (auto s = st->run(); !s) return s.error();
    return Unit{};
  }));
}

Result<std::vector<SeriesRow>> series_range(std::string_view series, std::string_view symbol, std::int64_t from_ms,
                                            std::int64_t to_ms, std::optional<std::int64_t> limit) {
  return locked<std::vector<SeriesRow>>([&](sql::Conn& c) -> Result<std::vector<SeriesRow>> {
    // The limit cuts after the ordering, so the oldest points win: limit 2 over times 10, 20 and
    // 30 answers 10 and 20. A from_ms above to_ms matches nothing.
    auto st = c.prepare(
        "SELECT t_ms, data FROM series "
        "WHERE series = ?1 AND symbol = ?2 AND t_ms >= ?3 AND t_ms <= ?4 "
        "ORDER BY t_ms LIMIT ?5");
    if (!st) return st.error();
    if (auto s = st->bind(1, series); !s) return s.error();
    if (auto s = st->bind(2, symbol); !s) return s.error();
    if (auto s = st->bind(3, from_ms); !s) return s.error();
    if (auto s = st->bind(4, to_ms); !s) return s.error();
    if (auto s = st->bind(5, limit.value_or(kDefaultRangeLimit)); !s) return s.error();
    std::vector<SeriesRow> rows;
    for (;;) {
      auto more = st->step();
      if (!more) return more.error();
      if (!*more) break;
      // One damaged point costs its mark, never the series.
      SeriesRow r;
      if (auto t = st->column_i64(0))
        r.t_ms = *t;
      else {
        r.t_ms = st->column_i64_lossy(0);
        r.damaged.push_back("t_ms");
      }
      if (auto data = st->column_text(1))
        r.data = std::move(*data);
      else {
        r.data = st->column_lossy(1);
        r.damaged.push_back("data");
      }
      rows.push_back(std::move(r));
    }
    return rows;
  });
}

Result<std::uint64_t> series_prune(std::string_view series, std::int64_t before_ms) {
  return locked<std::uint64_t>([&](sql::Conn& c) -> Result<std::uint64_t> {
    // The bound is exclusive: with before_ms 1000, a point at 999 goes and one at 1000 stays.
    auto st = c.prepare("DELETE FROM series WHERE series = ?1 AND t_ms < ?2");
    if (!st) return st.error();
    if (auto s = st->bind(1, series); !s) return s.error();
    if (auto s = st->bind(2, before_ms); !s) return s.error();
    if (auto s = st->run(); !s) return s.error();
    return static_cast<std::uint64_t>(c.changes());
  });
}

}  // namespace lode::store
