#pragma once
// A copy of the store's database and its write-ahead log as they are before SQLite opens
// them (its first write may start over frames it could not read, or a schema batch over a
// file it could not read whole). The copy waits under private temporary names and is kept
// as "lodestone.db.corrupt" (then "-2", … none replaced), its log beside it as
// "lodestone.db.corrupt-wal" so that SQLite opens the pair as it was, only when needed.
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace lode::store {

class FilesCopy {
 public:
  explicit FilesCopy(std::filesystem::path file) : file_(std::move(file)) {}
  FilesCopy(const FilesCopy&) = delete;
  FilesCopy& operator=(const FilesCopy&) = delete;
  ~FilesCopy();

  // Copies the database and, when it holds anything, its log; the system's error text when
  // either cannot be read or written whole (nothing is left behind then).
  Status take();
  bool taken() const { return !db_tmp_.empty(); }
  // Keeps the copy under the first free pair of names; answers the database copy's file
  // name. "File exists" when every name is taken.
  Result<std::string> keep();

 private:
  std::filesystem::path file_, db_tmp_, wal_tmp_;
};

}  // namespace lode::store
