#pragma once
// The local store: one SQLite file in the data folder holding the trade journal and the
// recorded time series, reached through one process-wide connection behind one mutex.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "store/sqlite.hpp"

namespace lode::store {

using Json = nlohmann::ordered_json;

inline constexpr const char* kFileName = "lodestone.db";
inline constexpr std::int64_t kSchemaVersion = 1;
inline constexpr std::int64_t kDefaultRangeLimit = 5000;
// Appended to the file's name to name a copy kept before a write could lose what a damaged
// or unversioned store held: "lodestone.db.corrupt", then "lodestone.db.corrupt-2", …
inline constexpr const char* kAsideSuffix = ".corrupt";
inline constexpr int kAsideNames = 100;
// How long a store command waits for another program's write to finish before it fails
// with "database is locked". Commands run on the thread that called them (the interface's
// main thread among them), so the wait is short; a write holds the lock for milliseconds.
inline constexpr int kBusyWaitMs = 1000;
// How long a start waits for another program's start on the same store to end before it says
// so in the log, and how much longer it then waits before it leaves the store closed.
inline constexpr std::chrono::milliseconds kStartGateWait{3000};
inline constexpr std::chrono::milliseconds kStartGateLimit{120000};
// What a start leaves free on the disk when it copies the store aside (beyond the room a
// rebuild takes): room for the journal and the recorders to go on writing. A copy that would
// take it is not made.
inline constexpr std::uintmax_t kRoomToWork = 64u << 20;
// Appended to the file's name to name the mark a run leaves when a statement found the file
// damaged: the next start copies it aside and makes it afresh, whatever the quick check says.
inline constexpr const char* kDamageMarkSuffix = ".damaged";

struct JournalRow {
  std::string trade_key;
  std::string note;
  std::vector<std::string> tags;
  std::int64_t edited = 0;
  // The columns that could not be read as their type ("note", "tags", "edited"), read as
  // well as they can be; written as `damaged` only when there are any.
  std::vector<std::string> damaged;
};

struct SeriesRow {
  std::int64_t t_ms = 0;
  std::string data;  // the recorder's JSON text, passed through unparsed
  // The columns that could not be read as their type ("t_ms", "data"), read as well as they
  // can be; written as `damaged` only when there are any.
  std::vector<std::string> damaged;
};

// How the opening went, for the interface: the store's damage found at start and where its
// files were copied, or why it stayed closed.
struct Report {
  bool open = false;
  std::string damage;           // what was found damaged; empty when nothing was
  std::string copy;             // full path of the copy kept aside; empty when none was made
  std::int64_t recovered = -1;  // journal notes read back into a fresh store; -1 when none was made
  // Journal notes and series points the damaged store's key indexes list but that could not
  // be read back into the fresh store (the copy keeps what is left of them); -1 when none was made.
  std::int64_t unrecovered = -1;
  std::int64_t unrecovered_points = -1;
  std::string error;  // why the store stayed closed; empty when it opened
};

Json to_json(const JournalRow& r);
Json to_json(const SeriesRow& r);

// Opens `lodestone.db` in the application data folder, creating the folder first.
// Called once by the start-up hook, which logs the error and runs on without the store.
Status init();
// Opens (or creates and migrates) the database at `file` and makes it the process's
// store, folding in a write-ahead log left by a run that did not close it. Before a
// damaged log is read, and before the schema is written into a file that held tables or
// whose log held frames, the files are copied aside and the log says so; when no copy can
// be made the store is not opened. A file that SQLite finds damaged (its quick check, or
// "malformed", "not a database" and the like at any step of the opening) is copied aside
// the same way and made afresh with every row the copy still holds, as is a file a statement
// found damaged in an earlier run (which the quick check may not see) or whose schema names
// other columns than this build writes; files already kept as they are now by a start that
// did not finish are not copied again, and no copy is made that would leave the disk less
// than `kRoomToWork` free. Those steps are taken only when no other program has the store
// open (a look at its lock that fails is "perhaps": the store is left as it is), and never
// while another program's start runs on it: a start waits for that one to end. The disk's
// errors are not damage: the opening is tried again, and then stays closed saying what
// happened ("could not be read: I/O error"). `init` uses it; tests use it to keep a store per
// test. A connection of this process still open is closed first. A `file` that is a symbolic
// link is resolved once: the file it names and the log beside that file are the store. A
// rebuild leaves a record of itself beside the file until it is done, and a start that finds
// one finishes it from the copy before anything else. A store whose tables carry columns a
// newer version added is left as it is, closed.
Status open_at(const std::filesystem::path& file);
// How the last opening went.
Report report();
// Folds the write-ahead log into the file, closes the connection and clears a poisoned
// lock. The exit hook calls it; tests use it between stores.
void close();

// ---- the shared prologue -------------------------------------------------------

namespace detail {
struct Slot {
  std::mutex mu;
  std::optional<sql::Conn> conn;
  bool poisoned = false;  // a holder threw while working on the connection
  Report report;
  std::filesystem::path file;  // the open store's database file
  bool damage_told = false;    // a statement found it damaged in this run, and that was told
};
Slot& slot();
// A statement found the open store damaged (`what`, SQLite's word): told in the log and as a
// finding at once, and marked beside the file for the next start. Once a run.
void damage_met(Slot& s, const std::string& what);
}  // namespace detail

// Runs `fn` with the connection while holding the store lock for the whole call.
// Fails with "store lock poisoned" after an earlier holder threw, and with "store is
// not open" when the store was never opened. An exception from `fn` poisons the lock.
template <class T>
Result<T> with_db(const std::function<Result<T>(sql::Conn&)>& fn) {
  auto& s = detail::slot();
  std::lock_guard lk(s.mu);
  if (s.poisoned) return err("store lock poisoned");
  if (!s.conn) return err("store is not open");
  try {
    Result<T> r = fn(*s.conn);
    if (!r && s.conn->failed_on_damage()) detail::damage_met(s, r.message());
    return r;
  } catch (...) {
    s.poisoned = true;
    // Leave no half-done transaction behind for whoever clears the poison.
    if (s.conn->in_transaction()) (void)s.conn->exec("ROLLBACK");
    return err("store lock poisoned");
  }
}

// ---- journal ---------------------------------------------------------------------

// The columns of a stored row that an edit leaves as they are: the trader did not change
// them, and they could not be read whole, so what was shown is not what is stored.
struct KeepStored {
  bool note = false, tags = false;
};
// Deletes the row when the note is blank, `tags` is empty and nothing is kept; otherwise
// upserts it. A row already stored keeps the columns `keep` names, byte for byte; a new row
// takes the values.
Status journal_set(std::string_view trade_key, std::string_view note, const std::vector<std::string>& tags,
                   std::int64_t edited, KeepStored keep = {});
// Every row. A row that cannot be read whole is answered with its damage marked (its text
// with each ill-formed byte as U+FFFD; an unreadable time as 0) and left as stored; one
// whose trade key cannot be read is left out. Either is kept as a finding to tell.
Result<std::vector<JournalRow>> journal_all();
// Inserts the rows whose trade key is absent, all in one transaction; answers the count.
Result<std::uint64_t> journal_import(const std::vector<JournalRow>& rows);

// ---- recorded series -------------------------------------------------------------

Status series_append(std::string_view series, std::string_view symbol, std::int64_t t_ms, std::string_view data);
// Points with from_ms <= t_ms <= to_ms, oldest first, at most `limit` (default 5000; a
// negative limit means no limit, as in SQLite). A point that cannot be read whole is
// answered with its damage marked, as the journal's rows are, and left as stored.
Result<std::vector<SeriesRow>> series_range(std::string_view series, std::string_view symbol, std::int64_t from_ms,
                                            std::int64_t to_ms, std::optional<std::int64_t> limit);
// Deletes the series' points older than before_ms, for every symbol; answers the count.
Result<std::uint64_t> series_prune(std::string_view series, std::int64_t before_ms);

}  // namespace lode::store
