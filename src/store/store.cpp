#include "store/store.hpp"

#include "core/text.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fileio.hpp"
#include "core/log.hpp"
#include "platform/folders.hpp"
#include "store/aside.hpp"
#include "store/findings.hpp"
#include "store/salvage.hpp"
#include "store/shared.hpp"
#include "store/wal.hpp"

namespace lode::store {

namespace fs = std::filesystem;

namespace detail {
Slot& slot() {
  // Leaked on purpose: commands may still run on detached threads during exit.
  static Slot* s = new Slot;
  return *s;
}

void damage_met(Slot& s, const std::string& what) {
  // Every later statement on the damaged pages may meet it again: it is told once.
  if (s.damage_told) return;
  s.damage_told = true;
  const std::string damage =
      fmt::format("{} is damaged (SQLite found it while running: {})", s.file.filename().string(), what);
  fs::path mark = s.file;
  mark += kDamageMarkSuffix;
  if (auto m = fileio::replace_file(mark, damage + "\n"); m)
    log::warn("store", "{}; it is copied aside and made afresh at the next start", damage);
  else
    log::warn("store", "{}; it could not be marked to be made afresh at the next start ({})", damage, m.message());
  keep_running_finding(damage);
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

// nullopt when the text is not a JSON array of strings.
std::optional<std::vector<std::string>> decode_tags(const std::string& text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : j) {
    if (!e.is_string()) return std::nullopt;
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

// An opening the disk failed is tried this many times in all, a pause between.
constexpr int kOpenTries = 3;
constexpr std::chrono::milliseconds kOpenPause{50};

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
  Json j{{"trade_key", r.trade_key}, {"note", r.note}, {"tags", r.tags}, {"edited", r.edited}};
  if (!r.damaged.empty()) j["damaged"] = r.damaged;
  return j;
}

Json to_json(const SeriesRow& r) {
  Json j{{"t_ms", r.t_ms}, {"data", r.data}};
  if (!r.damaged.empty()) j["damaged"] = r.damaged;
  return j;
}

namespace {

// SQLite's quick check: whether it found the file damaged, and its first finding (or why
// it could not run).
struct Check {
  bool damaged = false;
  std::string finding;
  bool io = false;  // the disk failed it: it says nothing of the file, and is tried again
};

Check quick_check(sql::Conn& c) {
  auto failed = [&](const std::string& why) { return Check{c.failed_on_damage(), why, c.failed_on_io()}; };
  auto st = c.prepare("PRAGMA quick_check(1)");
  if (!st) return failed(st.message());
  auto row = st->step();
  if (!row) return failed(row.message());
  if (!*row) return Check{false, "no answer"};
  auto finding = st->column_text(0);
  if (!finding) return Check{false, finding.message()};
  if (*finding == "ok") return {};
  // "*** in database main ***" heads the finding itself on a line of its own.
  std::string_view f = *finding;
  if (auto nl = f.rfind('\n'); nl != std::string_view::npos) f.remove_prefix(nl + 1);
  return Check{true, std::string(f)};
}

// Folds the log into the file without waiting: another program's reader keeps its part
// of the log, which that program (or the last to close) folds in later.
Status fold_log(sql::Conn& c) {
  c.set_busy_wait(0);
  Status s = c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  c.set_busy_wait(kBusyWaitMs);
  return s;
}

fs::path beside(const fs::path& file, const char* suffix) {
  fs::path p = file;
  p += suffix;
  return p;
}

struct Rebuilt {
  std::uint64_t notes = 0, points = 0;                  // rows read back
  std::uint64_t notes_in_part = 0, points_in_part = 0;  // of them, carried as stored, damaged
  std::uint64_t notes_lost = 0, points_lost = 0;        // listed by a key index, not read back
};

Status bind_stored(sql::Stmt& st, int i, const StoredValue& v) {
  switch (v.kind) {
    case StoredValue::Kind::Int: return st.bind(i, v.i);
    case StoredValue::Kind::Real: return st.bind_real(i, v.real);
    case StoredValue::Kind::Blob: return st.bind_blob(i, v.bytes);
    case StoredValue::Kind::Text: break;
  }
  return st.bind(i, v.bytes);
}

// Makes `file` afresh with every row the damaged `copy` (and its log) still holds. A row
// that reads only in part is carried as stored, so that it reads as damaged, marked, as it
// did before; a whole copy of the same key wins over it. The new file is built beside it and
// moved over it in one rename, after the old log is removed so that SQLite never lays its
// frames over the new file. The caller has the store alone.
Result<Rebuilt> rebuild(const fs::path& file, const fs::path& copy) {
  auto rows = salvage_rows(copy);
  if (!rows) return rows.error();
  std::stable_partition(rows->notes.begin(), rows->notes.end(), [](const SalvagedNote& n) { return n.whole; });
  std::stable_partition(rows->points.begin(), rows->points.end(), [](const SalvagedPoint& p) { return p.whole; });
  const fs::path fresh = beside(file, kRebuildSuffix);
  ::unlink(fresh.c_str());
  ::unlink(beside(fresh, "-journal").c_str());
  Rebuilt got;
  {
    auto opened = sql::Conn::open(fresh);
    if (!opened) return opened.error();
    sql::Conn c = std::move(opened).value();
    auto fill = [&]() -> Status {
      if (auto s = c.exec(kSchemaV1); !s) return s;
      if (auto s = c.exec("BEGIN"); !s) return s;
      auto note = c.prepare("INSERT OR IGNORE INTO journal (trade_key, note, tags, edited) VALUES (?1, ?2, ?3, ?4)");
      if (!note) return note.error();
      for (const auto& r : rows->notes) {
        if (auto s = bind_stored(*note, 1, r.trade_key); !s) return s;
        if (auto s = bind_stored(*note, 2, r.note); !s) return s;
        if (auto s = bind_stored(*note, 3, r.tags); !s) return s;
        if (auto s = bind_stored(*note, 4, r.edited); !s) return s;
        if (auto s = note->run(); !s) return s;
        const bool added = c.changes() > 0;
        got.notes += added;
        got.notes_in_part += added && !r.whole;
        if (added) rows->note_keys.erase(r.trade_key.bytes);
        if (auto s = note->reset(); !s) return s;
      }
      auto point = c.prepare("INSERT OR IGNORE INTO series (series, symbol, t_ms, data) VALUES (?1, ?2, ?3, ?4)");
      if (!point) return point.error();
      for (const auto& r : rows->points) {
        if (auto s = bind_stored(*point, 1, r.series); !s) return s;
        if (auto s = bind_stored(*point, 2, r.symbol); !s) return s;
        if (auto s = point->bind(3, r.t_ms); !s) return s;
        if (auto s = bind_stored(*point, 4, r.data); !s) return s;
        if (auto s = point->run(); !s) return s;
        const bool added = c.changes() > 0;
        got.points += added;
        got.points_in_part += added && !r.whole;
        if (added) rows->point_keys.erase({r.series.bytes, r.symbol.bytes, r.t_ms});
        if (auto s = point->reset(); !s) return s;
      }
      return c.exec("COMMIT");
    };
    if (auto s = fill(); !s) {
      c = sql::Conn();
      ::unlink(fresh.c_str());
      return s.error();
    }
  }
  // What the key indexes still list was not found: told, as the copy alone keeps it.
  got.notes_lost = rows->note_keys.size();
  got.points_lost = rows->point_keys.size();
  auto gone = [](const fs::path& p) { return ::unlink(p.c_str()) == 0 || errno == ENOENT; };
  if (!gone(beside(file, "-wal")) || !gone(beside(file, "-shm")) || ::rename(fresh.c_str(), file.c_str()) != 0) {
    Error e = err(std::strerror(errno));
    ::unlink(fresh.c_str());
    return e;
  }
  return got;
}

// The rebuild's outcome in the log: a warning when a row was carried only in part (each is
// then told as the journal reads it) or could not be read back at all (the copy keeps it).
void said_made_afresh(const std::string& name, const Rebuilt& made) {
  std::string text =
      fmt::format("{} made afresh from the damaged copy: {} journal notes and {} series points read back", name,
                  made.notes, made.points);
  if (made.notes_in_part + made.points_in_part > 0)
    text += fmt::format("; {} notes and {} points of them could be read only in part and are kept as stored",
                        made.notes_in_part, made.points_in_part);
  if (made.notes_lost + made.points_lost > 0)
    text += fmt::format("; {} journal notes and {} series points could not be read back (the copy keeps them)",
                        made.notes_lost, made.points_lost);
  if (made.notes_in_part + made.points_in_part + made.notes_lost + made.points_lost > 0)
    log::warn("store", "{}", text);
  else
    log::info("store", "{}", text);
}

void set_report(Report r) {
  auto& s = detail::slot();
  std::lock_guard lk(s.mu);
  s.report = std::move(r);
}

// Waits for the start gate: its first wait quietly, then on, said in the log, for as long as
// another program's start may take (a copy and a rebuild of a large store). A start never
// goes on without it, as it could not then judge the log before SQLite folds it in.
Status enter(StartGate& gate, const std::string& name) {
  const auto began = std::chrono::steady_clock::now();
  if (gate.wait(kStartGateWait)) return {};
  if (gate.error() == 0) {
    log::warn("store", "{}: another program is starting on the store; waiting for it to end", name);
    if (gate.wait(kStartGateLimit)) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
      log::info("store", "{}: waited {}ms for another program's start to end", name, waited.count());
      return {};
    }
  }
  if (gate.error() != 0)
    return err(fmt::format("{}: its folder cannot be locked for the start ({})", name, std::strerror(gate.error())));
  return err(fmt::format("{}: another program's start on the store has not ended within {}s", name,
                         std::chrono::duration_cast<std::chrono::seconds>(kStartGateWait + kStartGateLimit).count()));
}

// What the opening found on a fresh connection, before anything is written.
struct Finding {
  enum class Kind { Sound, Damaged, Unversioned, Failed } kind = Kind::Sound;
  std::string text;  // what was found, or why the store cannot be opened
  std::int64_t version = 0;
  bool io = false;  // Failed by the disk (an I/O error, no room): it may pass
};

// The columns this build writes, per table: a name the file gives otherwise (a damaged byte
// of its schema text, which SQLite's quick check does not read) fails every statement on it.
struct TableColumns {
  const char* table;
  std::vector<std::string> columns;
};

// What differs between the tables the file holds and the ones this build writes; empty when
// nothing does. A table missing altogether is not the schema's damage: its commands say so.
Result<std::string> schema_difference(sql::Conn& c) {
  static const TableColumns kTables[] = {{"journal", {"trade_key", "note", "tags", "edited"}},
                                         {"series", {"series", "symbol", "t_ms", "data"}}};
  for (const auto& t : kTables) {
    auto st = c.prepare("SELECT name FROM pragma_table_info(?1)");
    if (!st) return st.error();
    if (auto b = st->bind(1, std::string_view(t.table)); !b) return b.error();
    std::vector<std::string> names;
    for (;;) {
      auto more = st->step();
      if (!more) return more.error();
      if (!*more) break;
      names.push_back(st->column_lossy(0));
    }
    if (!names.empty() && names != t.columns)
      return fmt::format("its schema gives the {} table the columns {} where {} are written", t.table,
                         fmt::join(names, ", "), fmt::join(t.columns, ", "));
  }
  return std::string();
}

Finding examine(sql::Conn& conn, const WalLook& wal, const std::string& name) {
  using Kind = Finding::Kind;
  // SQLite's word that the file is damaged, at whichever step first reads it, is damage
  // like the quick check's. The disk's failure is not: it is said in the trader's words and
  // tried again. Any other failure is the opening's own.
  auto failed = [&](const Status& s) {
    if (conn.failed_on_damage())
      return Finding{Kind::Damaged, fmt::format("{} is damaged (SQLite could not read it: {})", name, s.message())};
    if (conn.failed_on_full_disk())
      return Finding{Kind::Failed, fmt::format("{} could not be opened: the disk is full", name), 0, true};
    if (conn.failed_on_io())
      return Finding{Kind::Failed, fmt::format("{} could not be read: I/O error", name), 0, true};
    return Finding{Kind::Failed, s.message()};
  };
  // Another program's write holds the lock for a moment: wait for it, within a bound, as
  // the command runs on the thread that called it.
  conn.set_busy_wait(kBusyWaitMs);
  if (auto s = conn.exec("PRAGMA journal_mode = WAL"); !s) return failed(s);
  if (auto s = conn.exec("PRAGMA synchronous = NORMAL"); !s) return failed(s);
  // SQLite's own default, stated so that the log is folded into the file as it grows.
  if (auto s = conn.exec("PRAGMA wal_autocheckpoint = 1000"); !s) return failed(s);
  auto version = user_version(conn);
  if (!version) return failed(version.error());
  const Check check = quick_check(conn);
  if (check.io) return failed(err(check.finding));
  // A check that could not run for want of a lock or memory says nothing of the file.
  if (!check.damaged && !check.finding.empty())
    log::warn("store", "{}: the quick check could not run ({}); opened unchecked", name, check.finding);
  if (check.damaged)
    return {Kind::Damaged, fmt::format("{} is damaged (the quick check found: {})", name, check.finding)};
  if (*version >= kSchemaVersion) {
    auto differs = schema_difference(conn);
    if (!differs) return failed(differs.error());
    if (!differs->empty()) return {Kind::Damaged, fmt::format("{} is damaged ({})", name, *differs)};
    return {Kind::Sound, {}, *version};
  }
  // A file without a version is new, or its header or log was damaged: the schema batch
  // would write over what is left of it, so a store that held anything is copied first.
  auto tables = count_tables(conn);
  if (!tables) return failed(tables.error());
  if (*tables > 0)
    return {Kind::Unversioned, fmt::format("{} holds {} tables but no schema version", name, *tables), *version};
  if (wal.frames > 0)
    return {Kind::Unversioned,
            fmt::format("{} reads as empty although its write-ahead log held {} frames", name, wal.frames), *version};
  return {Kind::Sound, {}, *version};
}

// The mark a run left when a statement found the file damaged: what it found; empty when none.
std::string damage_mark(const fs::path& file) {
  auto held = fileio::read_whole(beside(file, kDamageMarkSuffix));
  // A mark that cannot be read is still a mark.
  if (!held)
    return fmt::format("{} is damaged (a run marked it so; the mark could not be read: {})", file.filename().string(),
                       plain_words(held.message()));
  if (!*held) return {};
  std::string text = text::lossy(**held);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.empty() ? std::string("a statement found it damaged") : text;
}

Status open_store(const fs::path& file, Report& report) {
  const std::string name = file.filename().string();
  // Steps that only the store's one user may take (judging the log, copying aside,
  // rebuilding) are taken only when no other program has it open; the gate makes a program
  // starting beside another see that one's connection.
  StartGate gate(file.parent_path());
  if (auto s = enter(gate, name); !s) return s;
  const Holder holder = held_by_another(file);
  const bool alone = holder.is == Holder::Is::Nobody;
  // A look that failed is "perhaps": another program may be writing, so those steps are not
  // taken, and the start says so.
  const std::string left_as_is =
      holder.is == Holder::Is::Unknown
          ? fmt::format("whether another program has it open could not be told ({}), so it is left as it is",
                        plain_words(std::strerror(holder.error)))
          : "another program has it open, so it is left as it is";
  if (holder.is == Holder::Is::Unknown) log::warn("store", "{}: {}", name, left_as_is);
  // With the gate held no other start is under way: what a start leaves is a killed one's.
  for (const auto& left : remove_unfinished(file))
    log::info("store", "{}: removed {}, left by a start that did not finish", name, left);
  // What the log holds is judged before SQLite reads it: its first write after a damaged
  // frame would overwrite the frames it could not read. Another program's log is live, its
  // last frames perhaps still being written: it is that program's. A log that cannot be read
  // is not taken for an empty one: SQLite would read what it could of it and write over the
  // rest.
  const WalLook wal = holder.is == Holder::Is::Another ? WalLook{} : look_at_wal(wal_of(file));
  if (!wal.unreadable.empty())
    return err(fmt::format("{}: its write-ahead log could not be read: {}; the store is left closed as it is", name,
                           plain_words(wal.unreadable)));
  // SQLite drops the log of a file that holds no bytes (or none yet), so such files are copied
  // before SQLite sees them, and the copy kept only if something below needs it. Any other
  // log SQLite leaves as it is until the first write, which comes after the judging below.
  FilesCopy copy(file);
  std::error_code size_ec;
  const std::uintmax_t size = fs::file_size(file, size_ec);
  if (alone && wal.frames > 0 && (size_ec || size == 0)) (void)copy.take(kRoomToWork);
  auto found = [&](const std::string& what) {
    if (report.damage.empty()) report.damage = what;
  };
  std::optional<std::string> kept;
  // Only with no connection of this program open on the files (see aside.hpp). A copy that
  // a rebuild follows leaves room for the fresh store as well.
  auto keep = [&](const std::string& why, bool rebuild) -> Status {
    if (kept) return {};
    std::error_code ec;
    const std::uintmax_t fresh = rebuild ? fs::file_size(file, ec) : 0;
    auto aside = copy.keep(kRoomToWork + (ec ? 0 : fresh));
    // Not opened: the start-up hook logs why, and the journal keeps to local storage.
    if (!aside) return err(fmt::format("{}, and the files could not be copied aside ({})", why, aside.message()));
    kept = *aside;
    report.copy = (file.parent_path() / *kept).string();
    log::warn("store", "{}; the files as they were are {}kept as {}", why, copy.earlier() ? "already " : "", *kept);
    return {};
  };
  if (wal.damaged()) {
    const std::string why =
        wal.header_damaged
            ? fmt::format("{}: its write-ahead log has a damaged header; its {} frames cannot be read", name,
                          wal.frames)
            : fmt::format("{}: its write-ahead log is damaged at frame {} of {}; {} later commits cannot be read", name,
                          wal.intact + 1, wal.frames, wal.lost_commits);
    // Perhaps another program's live log, its newest frame still being written.
    if (!alone) return err(fmt::format("{}; {}", why, left_as_is));
    found(why);
    if (auto s = keep(why, false); !s) return s;
  }
  // A run that met damage while it ran marked the file: the quick check may not see it.
  const std::string marked = damage_mark(file);
  bool rebuilt = false;
  int io_tries = 0;
  for (;;) {
    auto opened = sql::Conn::open(file);
    if (!opened && opened.message() == sql::kDiskIoError) {
      // SQLite reads the file's header as it opens it: the disk's failure may pass.
      if (++io_tries < kOpenTries) {
        std::this_thread::sleep_for(kOpenPause);
        continue;
      }
      return err(fmt::format("{} could not be read: I/O error", name));
    }
    if (!opened) return opened.error();
    sql::Conn conn = std::move(opened).value();
    Finding f = examine(conn, wal, name);
    if (f.kind == Finding::Kind::Failed) {
      // The disk's failure may pass: the opening is tried again, the files as they were.
      conn.close_as_found();
      if (f.io && ++io_tries < kOpenTries) {
        std::this_thread::sleep_for(kOpenPause);
        continue;
      }
      return err(f.text);
    }
    if (f.kind != Finding::Kind::Damaged && !marked.empty() && !rebuilt)
      f = Finding{Finding::Kind::Damaged, marked, f.version};
    if (f.kind == Finding::Kind::Damaged) {
      found(f.text);
      if (rebuilt) return err(fmt::format("{}, even as made afresh", f.text));
      if (!alone) return err(fmt::format("{}; {}", f.text, left_as_is));
      conn.close_as_found();
      if (auto s = keep(f.text, true); !s) return s;
      auto made = rebuild(file, file.parent_path() / *kept);
      if (!made) return err(fmt::format("{}; no fresh store could be made ({})", f.text, made.message()));
      ::unlink(beside(file, kDamageMarkSuffix).c_str());
      report.recovered = static_cast<std::int64_t>(made->notes);
      report.unrecovered = static_cast<std::int64_t>(made->notes_lost);
      report.unrecovered_points = static_cast<std::int64_t>(made->points_lost);
      said_made_afresh(name, *made);
      rebuilt = true;
      continue;
    }
    if (f.kind == Finding::Kind::Unversioned && !kept) {
      found(f.text);
      conn.close_as_found();
      if (holder.is == Holder::Is::Unknown) return err(fmt::format("{}; {}", f.text, left_as_is));
      if (auto s = keep(f.text, false); !s) return s;
      continue;
    }
    if (f.version < kSchemaVersion) {
      if (auto s = conn.exec(kSchemaV1); !s) return s;
      log::info("store", "schema migrated to v1");
    }
    // A log left by a run that did not close the store is folded in now, as a close would have.
    if (auto s = fold_log(conn); !s)
      log::warn("store", "could not fold the write-ahead log into {}: {}", name, s.message());
    {
      auto& s = detail::slot();
      std::lock_guard lk(s.mu);
      s.conn = std::move(conn);
      s.file = file;
      s.damage_told = false;
    }
    log::info("store", "opened {}", file.string());
    return {};
  }
}

}  // namespace

Status open_at(const fs::path& file) {
  // The files are read around the opening: no connection of this program may be open on
  // them then (see aside.hpp).
  close();
  Report report;
  Status s = open_store(file, report);
  report.open = s.ok();
  if (!s) report.error = s.message();
  keep_start_findings(file.parent_path(), report);
  set_report(std::move(report));
  return s;
}

Status init() {
  fs::path dir = folders::app_data();
  // Without its folder the store stays closed, and what there is to tell lives for this run.
  auto no_folder = [](Status s) {
    Report r;
    r.error = s.message();
    keep_start_findings({}, r);
    set_report(std::move(r));
    return s;
  };
  if (dir.empty()) return no_folder(err("unknown path"));
  if (auto st = folders::ensure(dir); !st) return no_folder(st);
  return open_at(dir / kFileName);
}

Report report() {
  auto& s = detail::slot();
  std::lock_guard lk(s.mu);
  Report r = s.report;
  r.open = s.conn.has_value();
  return r;
}

void close() {
  auto& s = detail::slot();
  std::lock_guard lk(s.mu);
  if (s.conn) {
    // Closing folds the log into the file; done here first so that a failure is heard.
    // Another program may still be reading: the fold never waits for it, and the last of
    // the programs to close folds in the rest.
    if (s.conn->in_transaction()) (void)s.conn->exec("ROLLBACK");
    if (auto st = fold_log(*s.conn); !st)
      log::warn("store", "could not fold the write-ahead log into the store at close: {}", st.message());
  }
  s.conn.reset();
  s.poisoned = false;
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
    auto st = c.prepare("SELECT trade_key, note, tags, edited FROM journal");
    if (!st) return st.error();
    std::vector<JournalRow> rows;
    std::vector<DamagedRow> damaged;
    for (;;) {
      auto more = st->step();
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
      d.set_aside = !d.columns.empty();
      r.note = text(1, "note");
      // Tags that are not a list of texts are shown as none, and marked: what is stored is
      // not what is shown, so an edit that leaves the tags alone must not write "[]" over them.
      const std::size_t marked = d.columns.size();
      const std::string tag_text = text(2, "tags");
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
    auto st = c.prepare("DELETE FROM series WHERE series = ?1 AND t_ms < ?2");
    if (!st) return st.error();
    if (auto s = st->bind(1, series); !s) return s.error();
    if (auto s = st->bind(2, before_ms); !s) return s.error();
    if (auto s = st->run(); !s) return s.error();
    return static_cast<std::uint64_t>(c.changes());
  });
}

}  // namespace lode::store
