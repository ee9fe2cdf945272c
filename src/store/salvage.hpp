#pragma once
// What a damaged store file still holds, read page by page from its bytes (and its
// write-ahead log's committed frames), without SQLite's b-trees: a damaged interior page
// hides every row below it from SQLite, though the pages holding the rows are whole.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace lode::store {

struct SalvagedNote {
  std::string trade_key, note, tags;
  std::int64_t edited = 0;
};
struct SalvagedPoint {
  std::string series, symbol;
  std::int64_t t_ms = 0;
  std::string data;
};
struct Salvage {
  std::vector<SalvagedNote> notes;    // journal rows, by record shape
  std::vector<SalvagedPoint> points;  // series rows, by record shape
};

// Reads `db` and, when there is one, `db` + "-wal": the newest committed copy of each page
// wins, pages on the free list are left out (they hold deleted rows), and a cell that does
// not parse whole is skipped. Rows may repeat (a series key sits in interior pages too).
// A header that names no page size is read with SQLite's default of 4096 bytes. Fails only
// when the files cannot be read, or the file's and the log's page sizes differ.
Result<Salvage> salvage_rows(const std::filesystem::path& db);

}  // namespace lode::store
