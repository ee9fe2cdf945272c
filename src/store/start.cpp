#include "store/store.hpp"

#include <unistd.h>

#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/fileio.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/folders.hpp"
#include "store/aside.hpp"
#include "store/examine.hpp"
#include "store/findings.hpp"
#include "store/marks.hpp"
#include "store/rebuild.hpp"
#include "store/schema.hpp"
#include "store/shared.hpp"
#include "store/wal.hpp"

namespace lode::store {

namespace fs = std::filesystem;

namespace {

// An opening the disk failed is tried this many times in all, a pause between.
constexpr int kOpenTries = 3;
constexpr std::chrono::milliseconds kOpenPause{50};

// Folds the log into the file without waiting: another program's reader keeps its part
// of the log, which that program (or the last to close) folds in later.
Status fold_log(sql::Conn& c) {
  c.set_busy_wait(0);
  Status s = c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  c.set_busy_wait(kBusyWaitMs);
  return s;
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
    return err(fmt::format("{}: its folder cannot be locked for the start ({})", name,
                           plain_words(std::strerror(gate.error()))));
  return err(fmt::format("{}: another program's start on the store has not ended within {}s", name,
                         std::chrono::duration_cast<std::chrono::seconds>(kStartGateWait + kStartGateLimit).count()));
}

Status open_store(const fs::path& file, const fs::path& findings_folder, Report& report) {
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
  auto found = [&](const std::string& what) {
    if (report.damage.empty()) report.damage = what;
  };
  auto said_made = [&](const Rebuilt& made) {
    report.recovered = static_cast<std::int64_t>(made.notes);
    report.unrecovered = static_cast<std::int64_t>(made.notes_lost);
    report.unrecovered_points = static_cast<std::int64_t>(made.points_lost);
    said_made_afresh(name, made);
  };
  std::optional<std::string> kept;
  bool rebuilt = false;
  // A start that did not finish its rebuild left its record: the file in place may be the
  // damaged one or the fresh one, and the old log may still lie beside either. It is never
  // opened so: the rebuild is finished from the copy first.
  auto under_way = rebuild_under_way(file);
  if (!under_way)
    return err(fmt::format("{}: the record of its rebuild could not be read ({}); the store is left closed as it is",
                           name, under_way.message()));
  if (*under_way) {
    const RebuildRecord& rec = **under_way;
    if (!alone) return err(fmt::format("{}: a start that did not finish was making it afresh; {}", name, left_as_is));
    found(rec.damage);
    kept = rec.copy;
    report.copy = (file.parent_path() / rec.copy).string();
    log::warn("store",
              "{}; the files as they were are already kept as {}, and a start that did not finish was making it afresh "
              "from them",
              rec.damage, rec.copy);
    auto made = finish_rebuild(file, rec);
    if (!made)
      return err(fmt::format("{}; it could not be made afresh ({}); the next start makes it afresh from {}", rec.damage,
                             made.message(), rec.copy));
    said_made(*made);
    rebuilt = true;
  }
  // What the log holds is judged before SQLite reads it: its first write after a damaged
  // frame would overwrite the frames it could not read. Another program's log is live, its
  // last frames perhaps still being written: it is that program's. A log that cannot be read
  // is not taken for an empty one: SQLite would read what it could of it and write over the
  // rest.
  const WalLook wal = holder.is == Holder::Is::Another ? WalLook{} : look_at_wal(beside(file, "-wal"));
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
  const std::string marked = rebuilt ? std::string() : damage_left(file, findings_folder);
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
    if (!opened) return err(fmt::format("{} could not be opened: {}", name, plain_words(opened.message())));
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
    // Not this build's to judge or to write: a newer one's store is left as it is.
    if (f.kind == Finding::Kind::Newer) {
      conn.close_as_found();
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
      const RebuildRecord rec{*kept, f.text, file_identity(file)};
      if (auto s = begin_rebuild(file, rec); !s)
        return err(fmt::format("{}; no fresh store could be made ({})", f.text, s.message()));
      auto made = finish_rebuild(file, rec);
      if (!made)
        return err(fmt::format("{}; no fresh store could be made ({}); the next start makes it afresh from {}", f.text,
                               made.message(), *kept));
      said_made(*made);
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

// The store's real file: a link is resolved once, so that its log, its copies and its marks
// are those SQLite keeps beside the file the link names.
Result<fs::path> real_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(file, ec)) || ec) return file;
  const fs::path real = fs::canonical(file, ec);
  if (ec)
    return err(fmt::format("{} is a link to {}, which cannot be reached ({}); the store is left closed as it is",
                           file.filename().string(), fs::read_symlink(file, ec).string(),
                           plain_words(std::strerror(ec.value()))));
  log::info("store", "{} is a link to {}: the store is that file and its log", file.filename().string(), real.string());
  return real;
}

}  // namespace

Status open_at(const fs::path& file) {
  // The files are read around the opening: no connection of this program may be open on
  // them then (see aside.hpp).
  close();
  Report report;
  auto real = real_file(file);
  Status s = real ? open_store(*real, file.parent_path(), report) : Status(real.error());
  report.open = s.ok();
  if (!s) report.error = s.message();
  keep_start_findings(file.parent_path(), report, real ? file_identity(*real) : std::string());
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

}  // namespace lode::store
