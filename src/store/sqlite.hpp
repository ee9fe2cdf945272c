#pragma once
// A small RAII layer over the SQLite C API. Every value reaches SQL through a bound
// parameter; statement text is always a constant of the caller.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace lode::store::sql {

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  Stmt(Stmt&& o) noexcept;
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Parameters are numbered from 1, as in the statement's ?N.
  Status bind(int index, std::string_view text);
  Status bind(int index, std::int64_t value);
  Status bind_real(int index, double value);
  Status bind_blob(int index, std::string_view bytes);

  // true when a row is ready, false when the statement has finished.
  Result<bool> step();
  // Runs a statement that returns no rows to its end.
  Status run();
  // Makes the statement ready to run again with fresh bindings.
  Status reset();

  // Columns are numbered from 0. A value stored with another type, or text that is not
  // UTF-8, is an error rather than a silent conversion.
  Result<std::int64_t> column_i64(int index) const;
  Result<std::string> column_text(int index) const;
  // The value as SQLite gives it as text, whatever its type (null as ""), each ill-formed
  // byte replaced with U+FFFD: for showing a value that could not be read as its type.
  std::string column_lossy(int index) const;
  // The value as SQLite converts it to an integer, whatever its type (a real cut to its
  // whole part, text not a number as 0).
  std::int64_t column_i64_lossy(int index) const;

 private:
  Status fail() const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

// What open() answers when the disk failed it (SQLite's word for every I/O error).
inline constexpr const char* kDiskIoError = "disk I/O error";

class Conn {
 public:
  Conn() = default;
  Conn(Conn&& o) noexcept;
  Conn& operator=(Conn&& o) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // Opens read-write, creating the file when missing, with SQLite's own mutex off: the
  // owner serialises every use of the connection.
  static Result<Conn> open(const std::filesystem::path& file);
  // Closes without folding the write-ahead log into the file, even as its last user: the
  // files stay as they were found, to be copied or read page by page.
  void close_as_found();

  Result<Stmt> prepare(std::string_view sql);
  // Executes constant SQL text, which may hold several statements.
  Status exec(const char* sql);
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  bool in_transaction() const;
  // How long a statement waits for a lock another connection holds before it fails with
  // "database is locked"; 0 fails at once.
  void set_busy_wait(int ms);
  // Whether the most recent failure says the file's content is damaged (rather than busy,
  // locked, out of memory, or an I/O error or a full disk, which say nothing of the content).
  bool failed_on_damage() const;
  // Whether the most recent failure was the disk's: an I/O error, or no room left.
  bool failed_on_io() const;
  bool failed_on_full_disk() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit Conn(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

}  // namespace lode::store::sql
