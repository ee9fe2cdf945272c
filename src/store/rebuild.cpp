#include "store/rebuild.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/log.hpp"
#include "store/aside.hpp"
#include "store/salvage.hpp"
#include "store/schema.hpp"
#include "store/sqlite.hpp"

namespace lode::store {

namespace fs = std::filesystem;

namespace {

Status bind_stored(sql::Stmt& st, int i, const StoredValue& v) {
  switch (v.kind) {
    case StoredValue::Kind::Int: return st.bind(i, v.i);
    case StoredValue::Kind::Real: return st.bind_real(i, v.real);
    case StoredValue::Kind::Blob: return st.bind_blob(i, v.bytes);
    case StoredValue::Kind::Text: break;
  }
  return st.bind(i, v.bytes);
}

}  // namespace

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

}  // namespace lode::store
