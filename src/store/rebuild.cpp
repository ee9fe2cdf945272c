#include "store/rebuild.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/fileio.hpp"
#include "core/log.hpp"
#include "store/aside.hpp"
#include "store/salvage.hpp"
#include "store/schema.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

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

// Fills a fresh store beside `file` with every row `copy` still holds.
Result<Rebuilt> make_fresh(const fs::path& file, const fs::path& copy) {
  auto rows = salvage_rows(copy);
  if (!rows)
    return err(fmt::format("its copy {} could not be read: {}", copy.filename().string(), plain_words(rows.message())));
  std::stable_partition(rows->notes.begin(), rows->notes.end(), [](const SalvagedNote& n) { return n.whole; });
  std::stable_partition(rows->points.begin(), rows->points.end(), [](const SalvagedPoint& p) { return p.whole; });
  const fs::path fresh = beside(file, kRebuildSuffix);
  ::unlink(fresh.c_str());
  ::unlink(beside(fresh, "-journal").c_str());
  Rebuilt got;
  {
    auto opened = sql::Conn::open(fresh);
    if (!opened) return err(plain_words(opened.message()));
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
      return err(plain_words(s.message()));
    }
  }
  // What the key indexes still list was not found: told, as the copy alone keeps it.
  got.notes_lost = rows->note_keys.size();
  got.points_lost = rows->point_keys.size();
  return got;
}

Json record_json(const RebuildRecord& r) { return Json{{"copy", r.copy}, {"damage", r.damage}, {"file", r.file}}; }

}  // namespace

Status begin_rebuild(const fs::path& file, const RebuildRecord& record) {
  const std::string text = record_json(record).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (auto s = fileio::replace_file(beside(file, kRebuildRecordSuffix), text); !s) return err(plain_words(s.message()));
  return sync_folder(file.parent_path());
}

Result<std::optional<RebuildRecord>> rebuild_under_way(const fs::path& file) {
  const fs::path at = beside(file, kRebuildRecordSuffix);
  auto held = fileio::read_whole(at);
  if (!held) return err(plain_words(held.message()));
  if (!*held) return std::optional<RebuildRecord>();
  const Json j = Json::parse(**held, nullptr, /*allow_exceptions=*/false);
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return std::nullopt;
    return j[key].get<std::string>();
  };
  const auto copy = text("copy"), damage = text("damage"), identity = text("file");
  // A name that is not one of the copies' would send the rebuild to read another file.
  const std::string aside = file.filename().string() + kAsideSuffix;
  if (!copy || !damage || !identity || !copy->starts_with(aside) || copy->find('/') != std::string::npos)
    return err("its content is not a rebuild's record");
  return std::optional<RebuildRecord>(RebuildRecord{*copy, *damage, *identity});
}

Result<Rebuilt> finish_rebuild(const fs::path& file, const RebuildRecord& record) {
  const fs::path dir = file.parent_path();
  auto made = make_fresh(file, dir / record.copy);
  if (!made) return made.error();
  const fs::path fresh = beside(file, kRebuildSuffix);
  auto failed = [](const char* step) { return err(fmt::format("{}: {}", step, plain_words(std::strerror(errno)))); };
  if (::rename(fresh.c_str(), file.c_str()) != 0) {
    Error e = failed("the fresh store could not be put in place");
    ::unlink(fresh.c_str());
    return e;
  }
  if (auto s = sync_folder(dir); !s)
    return err(fmt::format("the fresh store could not be put in place: {}", s.message()));
  // The old log and its index go only now: until the fresh store is in place they are the
  // store's, and the copy's log is not the only one.
  for (const char* part : {"-wal", "-shm"})
    if (::unlink(beside(file, part).c_str()) != 0 && errno != ENOENT) return failed("the old log could not be removed");
  // Anything else at the mark's name is no mark, and is left as it is.
  const fs::path mark = beside(file, kDamageMarkSuffix);
  std::error_code ec;
  const bool a_mark = fs::is_regular_file(fs::symlink_status(mark, ec)) && !ec;
  if (a_mark && ::unlink(mark.c_str()) != 0 && errno != ENOENT) {
    // A mark that stays must not send the next start to rebuild the fresh store: it is told
    // which file it was about.
    const int code = errno;
    auto held = fileio::read_whole(mark);
    std::string text = held && *held ? **held : record.damage + "\n";
    if (text.find("\nfile ") == std::string::npos) text += "file " + record.file + "\n";
    const Status kept = fileio::replace_file(mark, text);
    log::warn("store", "{}: its mark of damage could not be removed ({}){}", file.filename().string(),
              plain_words(std::strerror(code)),
              kept ? "; it names the damaged file, so no later start acts on it" : "");
  }
  if (::unlink(beside(file, kRebuildRecordSuffix).c_str()) != 0 && errno != ENOENT)
    return failed("the record of the rebuild could not be removed");
  if (auto s = sync_folder(dir); !s)
    return err(fmt::format("the record of the rebuild could not be removed: {}", s.message()));
  return made;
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
