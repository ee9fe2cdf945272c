#pragma once
// A copy of the store's database and its write-ahead log as they are before SQLite opens
// them (its first write may start over frames it could not read, or a schema batch over a
// file it could not read whole). The copy waits under private temporary names and is kept
// as "lodestone.db.corrupt" (then "-2", … none replaced), its log beside it as
// "lodestone.db.corrupt-wal" so that SQLite opens the pair as it was, only when needed.
// One damage gets one copy: a start that finds the files already kept as they are now
// (a start killed before it could mend them) names that copy rather than taking another.
//
// Every read of the store's files here is made with no connection of this program open on
// them: closing a descriptor of a file drops every lock the process holds on it, its
// connection's among them, and another program would then take itself for the last user.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace lode::store {

// "<file><suffix>": the names the store's own files take beside it.
inline std::filesystem::path beside(std::filesystem::path file, std::string_view suffix) {
  file += suffix;
  return file;
}

class FilesCopy {
 public:
  explicit FilesCopy(std::filesystem::path file) : file_(std::move(file)) {}
  FilesCopy(const FilesCopy&) = delete;
  FilesCopy& operator=(const FilesCopy&) = delete;
  ~FilesCopy();

  // Copies the database and, when it holds anything, its log; the system's error text when
  // either cannot be read or written whole (nothing is left behind then). Files already
  // kept byte for byte as they are now are named instead, and nothing is copied. No copy is
  // made that would leave less than `keep_free` bytes free on the disk after it: the room
  // the store needs to work (and a rebuild to be written) comes before a copy.
  Status take(std::uintmax_t keep_free = 0);
  bool taken() const { return !db_tmp_.empty() || !earlier_.empty(); }
  // Keeps the copy under the first free pair of names; answers the database copy's file
  // name. "File exists" when every name is taken.
  Result<std::string> keep(std::uintmax_t keep_free = 0);
  // Whether the copy kept is one an earlier start made of the same files.
  bool earlier() const { return !earlier_.empty(); }

 private:
  std::filesystem::path file_, db_tmp_, wal_tmp_;
  std::string earlier_;
};

// A system's or SQLite's error text as the trader reads it: "I/O error", "the disk is full",
// "interrupted", "the system would not open the file"; others as they are, each byte that is not
// UTF-8 replaced.
std::string plain_words(const std::string& system_text);

// Which file `p` is (device and inode, "D:I"), so that what was said of one file is not taken
// for the file that replaced it; empty when it cannot be looked at.
std::string file_identity(const std::filesystem::path& p);

// Flushes the folder, so that the names made, changed and removed in it last.
Status sync_folder(const std::filesystem::path& folder);

// Appended to the file's name to name the fresh store a rebuild fills before it is moved
// into place.
inline constexpr const char* kRebuildSuffix = ".tmp.Rebuild";

// Removes what a start of the store that did not finish left in its folder: the temporary
// copies ("lodestone.db.corrupt.tmp.…", "lodestone.db.corrupt-wal.tmp.…"), the rebuild's
// fresh store and the temporary of its record, and a copy's log a start killed between its
// two links left without its database (one link of its temporary). A copy's log whose
// database was moved away is the trader's: kept. Only while no other program is in its start
// on the store (the caller holds the start gate): every such file is a start's, made and
// removed within it. Answers the names removed.
std::vector<std::string> remove_unfinished(const std::filesystem::path& file);

}  // namespace lode::store
