#pragma once
// The looks an opening takes at a file on a fresh connection, before anything is written.
#include <cstdint>
#include <string>

#include "store/sqlite.hpp"
#include "store/wal.hpp"

namespace lode::store {

// What the opening found on a fresh connection, before anything is written.
struct Finding {
  enum class Kind { Sound, Damaged, Unversioned, Newer, Failed } kind = Kind::Sound;
  std::string text;  // what was found, or why the store cannot be opened
  std::int64_t version = 0;
  bool io = false;  // Failed by the disk (an I/O error, no room): it may pass
};

// `wal` is the look at its log taken before SQLite opened it; `name` names the file in what
// is said.
Finding examine(sql::Conn& conn, const WalLook& wal, const std::string& name);

}  // namespace lode::store
