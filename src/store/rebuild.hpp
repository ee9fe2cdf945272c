#pragma once
// Makes a damaged store afresh from the copy kept aside.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace lode::store {

struct Rebuilt {
  std::uint64_t notes = 0, points = 0;                  // rows read back
  std::uint64_t notes_in_part = 0, points_in_part = 0;  // of them, carried as stored, damaged
  std::uint64_t notes_lost = 0, points_lost = 0;        // listed by a key index, not read back
};

// Appended to the store's name to name the record of a rebuild under way: which copy it is
// made from, what was found, and which file was found damaged. Written (flushed, in one
// rename) after the copy is kept and before anything of the store is changed; removed last,
// once the fresh store is in place and the old log is gone. While it exists the store's file
// is never opened: a start finds it first and finishes the rebuild from the copy.
inline constexpr const char* kRebuildRecordSuffix = ".rebuilding";

struct RebuildRecord {
  std::string copy;    // the copy's file name, beside the store
  std::string damage;  // what was found
  std::string file;    // file_identity() of the damaged file
};

// Writes the record of a rebuild of `file` now under way.
Status begin_rebuild(const std::filesystem::path& file, const RebuildRecord& record);
// The record a start that did not finish left; nullopt when there is none. Fails when it
// cannot be read: a start then leaves the store closed, as it cannot tell what is in place.
Result<std::optional<RebuildRecord>> rebuild_under_way(const std::filesystem::path& file);

// Makes `file` afresh with every row the damaged copy the record names (and its log) still
// holds, in steps that each leave what a later start needs to finish: the fresh store is
// built beside it and moved over it in one rename; only then are the old log and its "-shm"
// removed (SQLite would lay their frames over the fresh file, which is why no start opens the
// file while the record exists), then a mark of damage, and the record last. A row that reads
// only in part is carried as stored, so that it reads as damaged, marked, as it did before; a
// whole copy of the same key wins over it. Whichever step fails, the record stays and the
// next start does it again from the copy. The caller has the store alone.
Result<Rebuilt> finish_rebuild(const std::filesystem::path& file, const RebuildRecord& record);

// The rebuild's outcome in the log: a warning when a row was carried only in part (each is
// then told as the journal reads it) or could not be read back at all (the copy keeps it).
void said_made_afresh(const std::string& name, const Rebuilt& made);

}  // namespace lode::store
