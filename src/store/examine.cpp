#include "store/examine.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.hpp"
#include "store/aside.hpp"
#include "store/store.hpp"

namespace lode::store {

namespace {

// The one number a statement answers.
Result<std::int64_t> number_of(sql::Conn& c, const char* statement) {
  auto st = c.prepare(statement);
  if (!st) return st.error();
  auto row = st->step();
  if (!row) return row.error();
  if (!*row) return err(fmt::format("{} answered no row", statement));
  return st->column_i64(0);
}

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
  // A page the check could not get is told as a finding ("unable to get the page. error
  // code=266"): the disk's failure (tried again, as the opening is) or a want of memory or of
  // a lock says nothing of the file.
  if (auto at = f.find("error code="); at != std::string_view::npos) {
    const int code = std::atoi(std::string(f.substr(at + 11)).c_str()) & 0xff;
    if (code == SQLITE_IOERR || code == SQLITE_FULL) return Check{false, std::string(f), true};
    if (code == SQLITE_NOMEM || code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_INTERRUPT)
      return Check{false, std::string(f)};
  }
  return Check{true, std::string(f)};
}

// The columns this build writes, per table: a name the file gives otherwise (a damaged byte
// of its schema text, which SQLite's quick check does not read) fails every statement on it.
struct TableColumns {
  const char* table;
  std::vector<std::string> columns;
};

struct Difference {
  std::string text;  // empty when nothing differs
  // The columns this build writes come first, and more follow: a newer build added them.
  bool newer = false;
};

// What differs between the tables the file holds and the ones this build writes. A table
// missing altogether is not the schema's damage: its commands say so.
Result<Difference> schema_difference(sql::Conn& c) {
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
    if (names.empty() || names == t.columns) continue;
    if (names.size() > t.columns.size() && std::equal(t.columns.begin(), t.columns.end(), names.begin()))
      return Difference{fmt::format("its {} table has the columns {}", t.table, fmt::join(names, ", ")), true};
    return Difference{fmt::format("its schema gives the {} table the columns {} where {} are written", t.table,
                                  fmt::join(names, ", "), fmt::join(t.columns, ", "))};
  }
  return Difference{};
}

}  // namespace

Finding examine(sql::Conn& conn, const WalLook& wal, const std::string& name) {
  using Kind = Finding::Kind;
  // SQLite's word that the file is damaged, at whichever step first reads it, is damage
  // like the quick check's. The disk's failure is not: it is said in the trader's words and
  // tried again. Any other failure is the opening's own.
  auto failed = [&](const Status& s) {
    if (conn.failed_on_damage())
      return Finding{Kind::Damaged,
                     fmt::format("{} is damaged (SQLite could not read it: {})", name, plain_words(s.message()))};
    if (conn.failed_on_full_disk())
      return Finding{Kind::Failed, fmt::format("{} could not be opened: the disk is full", name), 0, true};
    if (conn.failed_on_io())
      return Finding{Kind::Failed, fmt::format("{} could not be read: I/O error", name), 0, true};
    return Finding{Kind::Failed, fmt::format("{} could not be opened: {}", name, plain_words(s.message()))};
  };
  // Another program's write holds the lock for a moment: wait for it, within a bound, as
  // the command runs on the thread that called it.
  conn.set_busy_wait(kBusyWaitMs);
  if (auto s = conn.exec("PRAGMA journal_mode = WAL"); !s) return failed(s);
  if (auto s = conn.exec("PRAGMA synchronous = NORMAL"); !s) return failed(s);
  // SQLite's own default, stated so that the log is folded into the file as it grows.
  if (auto s = conn.exec("PRAGMA wal_autocheckpoint = 1000"); !s) return failed(s);
  auto version = number_of(conn, "PRAGMA user_version");
  if (!version) return failed(version.error());
  const Check check = quick_check(conn);
  if (check.io) return Finding{Kind::Failed, fmt::format("{} could not be read: I/O error", name), 0, true};
  // A check that could not run for want of a lock or memory says nothing of the file.
  if (!check.damaged && !check.finding.empty())
    log::warn("store", "{}: the quick check could not run ({}); opened unchecked", name, plain_words(check.finding));
  if (check.damaged)
    return {Kind::Damaged, fmt::format("{} is damaged (the quick check found: {})", name, plain_words(check.finding))};
  if (*version >= kSchemaVersion) {
    auto differs = schema_difference(conn);
    if (!differs) return failed(differs.error());
    if (differs->newer)
      return {Kind::Newer, fmt::format("{} was written by a newer version of lodestone ({}); it is left as it is", name,
                                       differs->text)};
    if (!differs->text.empty()) return {Kind::Damaged, fmt::format("{} is damaged ({})", name, differs->text)};
    return {Kind::Sound, {}, *version};
  }
  // A file without a version is new, or its header or log was damaged: the schema batch
  // would write over what is left of it, so a store that held anything is copied first.
  auto tables = number_of(conn, "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
  if (!tables) return failed(tables.error());
  if (*tables > 0)
    return {Kind::Unversioned, fmt::format("{} holds {} tables but no schema version", name, *tables), *version};
  if (wal.frames > 0)
    return {Kind::Unversioned,
            fmt::format("{} reads as empty although its write-ahead log held {} frames", name, wal.frames), *version};
  return {Kind::Sound, {}, *version};
}

}  // namespace lode::store
