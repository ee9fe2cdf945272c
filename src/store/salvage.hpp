#pragma once
// What a damaged store file still holds, read page by page from its bytes (and its
// write-ahead log's committed frames), without SQLite's b-trees: a damaged interior page
// hides every row below it from SQLite, though the pages holding the rows are whole.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/result.hpp"

namespace lode::store {

// One value as the file stores it. A text column may hold bytes that are not UTF-8, or a
// blob; a number column text or a real: put back as it is, such a value reads as damaged
// again, marked as it was before, and nothing the trader wrote is lost or guessed at.
struct StoredValue {
  enum class Kind { Int, Real, Text, Blob } kind = Kind::Text;
  std::int64_t i = 0;
  double real = 0;
  std::string bytes;  // a text's or a blob's
};
struct SalvagedNote {
  StoredValue trade_key, note, tags, edited;
  bool whole = true;  // every value is of its column's type, texts UTF-8
};
struct SalvagedPoint {
  StoredValue series, symbol, data;
  std::int64_t t_ms = 0;
  bool whole = true;
};
struct Salvage {
  std::vector<SalvagedNote> notes;    // journal rows, by record shape
  std::vector<SalvagedPoint> points;  // series rows, by record shape
  // What the indexes list, read apart from the rows: the journal's trade keys (bytes as
  // stored) and the series' keys. A key listed there whose row was not found is a row that
  // could not be read back.
  std::set<std::string> note_keys;
  std::set<std::tuple<std::string, std::string, std::int64_t>> point_keys;
};

// Reads `db` and, when there is one, `db` + "-wal": the newest committed copy of each page
// wins, pages on the free list are left out (they hold deleted rows), and a cell that does
// not parse whole is skipped. Rows may repeat (a series key sits in interior pages too).
// A row whose values decode but are not all of their columns' types is taken as stored.
// A header that names no page size is read with SQLite's default of 4096 bytes. Fails only
// when the files cannot be read, or the file's and the log's page sizes differ.
Result<Salvage> salvage_rows(const std::filesystem::path& db);

}  // namespace lode::store
