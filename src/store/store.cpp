#include "store/store.hpp"

#include "core/text.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "platform/folders.hpp"
#include "store/aside.hpp"
#include "store/wal.hpp"

namespace lode::store {

namespace fs = std::filesystem;

namespace detail {
Slot& slot() {
  // Leaked on purpose: commands may still run on detached threads during exit.
  static Slot* s = new Slot;
  return *s;
}
}  // namespace detail

namespace {

// Both tables and the range index; IF NOT EXISTS lets the batch run again harmlessly
// on a file whose version was reset.
constexpr const char* kSchemaV1 =
    "BEGIN;"
    "CREATE TABLE IF NOT EXISTS journal ("
    " trade_key TEXT PRIMARY KEY,"
    " note TEXT NOT NULL,"
    " tags TEXT NOT NULL,"
    " edited INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS series ("
    " series TEXT NOT NULL,"
    " symbol TEXT NOT NULL,"
    " t_ms INTEGER NOT NULL,"
    " data TEXT NOT NULL,"
    " PRIMARY KEY (series, symbol, t_ms)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS series_range ON series(series, symbol, t_ms);"
    "PRAGMA user_version = 1;"
    "COMMIT;";

std::string encode_tags(const std::vector<std::string>& tags) {
  try {
    return Json(tags).dump();
  } catch (const std::exception&) {
    return "[]";
  }
}

std::vector<std::string> decode_tags(const std::string& text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  std::vector<std::string> out;
  if (!j.is_array()) return out;
  for (const auto& e : j) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<std::int64_t> user_version(sql::Conn& c) {
  auto st = c.prepare("PRAGMA user_version");
  if (!st) return st.error();
  auto row = st->step();
  if (!row) return row.error();
  if (!*row) return err("PRAGMA user_version returned no row");
  return st->column_i64(0);
}

Result<std::int64_t> count_tables(sql::Conn& c) {
  auto st = c.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table'");
  if (!st) return st.error();
  auto row = st->step();
  if (!row) return row.error();
  if (!*row) return err("sqlite_master returned no row");
  return st->column_i64(0);
}

fs::path wal_of(const fs::path& file) {
  fs::path wal = file;
  wal += "-wal";
  return wal;
}

template <class T>
Result<T> locked(const std::function<Result<T>(sql::Conn&)>& fn) {
  return with_db<T>(fn);
}

struct Unit {};

Status as_status(const Result<Unit>& r) {
  if (!r) return r.error();
  return {};
}

}  // namespace

Json to_json(const JournalRow& r) {
  return Json{{"trade_key", r.trade_key}, {"note", r.note}, {"tags", r.tags}, {"edited", r.edited}};
}

Json to_json(const SeriesRow& r) { return Json{{"t_ms", r.t_ms}, {"data", r.data}}; }

Status open_at(const fs::path& file) {
  // What the log holds is judged before SQLite reads it: its first write after a damaged
  // frame would overwrite the frames it could not read.
  const WalLook wal = look_at_wal(wal_of(file));
  // A log holding frames may be lost by the opening itself (SQLite drops the log of a file
  // that reads as empty), so the files are copied before SQLite sees them and the copy kept
  // only if something below needs it.
  FilesCopy copy(file);
  if (wal.frames > 0) (void)copy.take();
  std::optional<std::string> kept;
  auto keep = [&](const std::string& why) -> Status {
    if (kept) return {};
    auto aside = copy.keep();
    // Not opened: the start-up hook logs why, and the journal keeps to local storage.
    if (!aside) return err(fmt::format("{}, and the files could not be copied aside ({})", why, aside.message()));
    kept = *aside;
    log::warn("store", "{}; the files as they were are kept as {}", why, *kept);
    return {};
  };
  if (wal.damaged()) {
    const std::string why =
        wal.header_damaged
            ? fmt::format("{}: its write-ahead log has a damaged header; its {} frames cannot be read",
                          file.filename().string(), wal.frames)
            : fmt::format("{}: its write-ahead log is damaged at frame {} of {}; {} later commits cannot be read",
                          file.filename().string(), wal.intact + 1, wal.frames, wal.lost_commits);
    if (auto s = keep(why); !s) return s;
  }
  auto opened = sql::Conn::open(file);
  if (!opened) return opened.error();
  sql::Conn conn = std::move(opened).value();
  if (auto s = conn.exec("PRAGMA journal_mode = WAL"); !s) return s;
  if (auto s = conn.exec("PRAGMA synchronous = NORMAL"); !s) return s;
  // SQLite's own default, stated so that the log is folded into the file as it grows.
  if (auto s = conn.exec("PRAGMA wal_autocheckpoint = 1000"); !s) return s;
  auto version = user_version(conn);
  if (!version) return version.error();
  if (*version < kSchemaVersion) {
    // A file without a version is new, or its header or log was damaged: the schema batch
    // would write over what is left of it, so a store that held anything is copied first.
    auto tables = count_tables(conn);
    if (!tables) return tables.error();
    if (*tables > 0) {
      if (auto s = keep(fmt::format("{} holds {} tables but no schema version", file.filename().string(), *tables)); !s)
        return s;
    } else if (wal.frames > 0) {
      if (auto s = keep(fmt::format("{} reads as empty although its write-ahead log held {} frames",
                                    file.filename().string(), wal.frames));
          !s)
        return s;
    }
    if (auto s = conn.exec(kSchemaV1); !s) return s;
    log::info("store", "schema migrated to v1");
  }
  // A log left by a run that did not close the store is folded in now, as a close would have.
  if (auto s = conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"); !s)
    log::warn("store", "could not fold the write-ahead log into {}: {}", file.filename().string(), s.message());
  {
    auto& s = detail::slot();
    std::lock_guard lk(s.mu);
    s.conn = std::move(conn);
  }
  log::info("store", "opened {}", file.string());
  return {};
}

Status init() {
  fs::path dir = folders::app_data();
  if (dir.empty()) return err("unknown path");
  if (auto s = folders::ensure(dir); !s) return s;
  return open_at(dir / kFileName);
}

void close() {
  auto& s = detail::slot();
  std::lock_guard lk(s.mu);
  if (s.conn) {
    // Closing folds the log into the file; done here first so that a failure is heard.
    if (s.conn->in_transaction()) (void)s.conn->exec("ROLLBACK");
    if (auto st = s.conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"); !st)
      log::warn("store", "could not fold the write-ahead log into the store at close: {}", st.message());
  }
  s.conn.reset();
  s.poisoned = false;
}

// ---- journal ---------------------------------------------------------------------

Status journal_set(std::string_view trade_key, std::string_view note, const std::vector<std::string>& tags,
                   std::int64_t edited) {
  return as_status(locked<Unit>([&](sql::Conn& c) -> Result<Unit> {
    if (text::blank(note) && tags.empty()) {
      auto st = c.prepare("DELETE FROM journal WHERE trade_key = ?1");
      if (!st) return st.error();
      if (auto s = st->bind(1, trade_key); !s) return s.error();
      if (auto s = st->run(); !s) return s.error();
      return Unit{};
    }
    auto st = c.prepare(
        "INSERT INTO journal (trade_key, note, tags, edited) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(trade_key) DO UPDATE SET note = ?2, tags = ?3, edited = ?4");
    if (!st) return st.error();
    std::string tag_text = encode_tags(tags);
    if (auto s = st->bind(1, trade_key); !s) return s.error();
    if (auto s = st->bind(2, note); !s) return s.error();
    if (auto s = st->bind(3, tag_text); !s) return s.error();
    if (auto s = st->bind(4, edited); !s) return s.error();
    if (auto s = st->run(); !s) return s.error();
    return Unit{};
  }));
}

Result<std::vector<JournalRow>> journal_all() {
  return locked<std::vector<JournalRow>>([](sql::Conn& c) -> Result<std::vector<JournalRow>> {
    auto st = c.prepare("SELECT trade_key, note, tags, edited FROM journal");
    if (!st) return st.error();
    std::vector<JournalRow> rows;
    for (;;) {
      auto more = st->step();
      if (!more) return more.error();
      if (!*more) break;
      auto key = st->column_text(0);
      if (!key) return key.error();
      auto note = st->column_text(1);
      if (!note) return note.error();
      auto tags = st->column_text(2);
      if (!tags) return tags.error();
      auto edited = st->column_i64(3);
      if (!edited) return edited.error();
      rows.push_back(JournalRow{std::move(*key), std::move(*note), decode_tags(*tags), *edited});
    }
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
      count += static_cast<std::uint64_t>(c.changes());
      if (auto s = st->reset(); !s) return s.error();
    }
    return count;
  });
}

// ---- recorded series -------------------------------------------------------------

Status series_append(std::string_view series, std::string_view symbol, std::int64_t t_ms, std::string_view data) {
  return as_status(locked<Unit>([&](sql::Conn& c) -> Result<Unit> {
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
      auto t = st->column_i64(0);
      if (!t) return t.error();
      auto data = st->column_text(1);
      if (!data) return data.error();
      rows.push_back(SeriesRow{*t, std::move(*data)});
    }
    return rows;
  });
}

Result<std::uint64_t> series_prune(std::string_view series, std::int64_t before_ms) {
  return locked<std::uint64_t>([&](sql::Conn& c) -> Result<std::uint64_t> {
    auto st = c.prepare("DELETE FROM series WHERE series = ?1 AND t_ms < ?2");
    if (!st) return st.error();
    if (auto s = st->bind(1, series); !s) return s.error();
    if (auto s = st->bind(2, before_ms); !s) return s.error();
    if (auto s = st->run(); !s) return s.error();
    return static_cast<std::uint64_t>(c.changes());
  });
}

}  // namespace lode::store
