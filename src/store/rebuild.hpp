#pragma once
// Makes a damaged store afresh from the copy kept aside.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace lode::store {

struct Rebuilt {
  std::uint64_t notes = 0, points = 0;                  // rows read back
  std::uint64_t notes_in_part = 0, points_in_part = 0;  // of them, carried as stored, damaged
  std::uint64_t notes_lost = 0, points_lost = 0;        // listed by a key index, not read back
};

// Makes `file` afresh with every row the damaged `copy` (and its log) still holds. A row
// that reads only in part is carried as stored, so that it reads as damaged, marked, as it
// did before; a whole copy of the same key wins over it. The new file is built beside it and
// moved over it in one rename, after the old log is removed so that SQLite never lays its
// frames over the new file. The caller has the store alone.
Result<Rebuilt> rebuild(const std::filesystem::path& file, const std::filesystem::path& copy);

// The rebuild's outcome in the log: a warning when a row was carried only in part (each is
// then told as the journal reads it) or could not be read back at all (the copy keeps it).
void said_made_afresh(const std::string& name, const Rebuilt& made);

}  // namespace lode::store
