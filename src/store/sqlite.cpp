/*
 * Turns SQLite's C calls and return codes into owning objects and Result or Status values. A
 * connection is opened first and prepares statements, each of which is bound, stepped, read column
 * by column while a row is ready, and reset before it runs again. Statements borrow the
 * connection's handle only to fetch error text, and SQLite keeps one last error per connection, so
 * a failure has to be asked about before another call is made on it.
 */
#include "store/sqlite.hpp"

#include "core/text.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace lode::store::sql {

namespace {

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

}  // namespace

// ---- Stmt ----------------------------------------------------------------------

Stmt::Stmt(Stmt&& o) noexcept : db_(std::exchange(o.db_, nullptr)), st_(std::exchange(o.st_, nullptr)) {}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    // The statement held until now is finalized before its pointer is overwritten, or it would
    // leak and keep its connection from closing fully.
    if (st_) sqlite3_finalize(st_);
    db_ = std::exchange(o.db_, nullptr);
    st_ = std::exchange(o.st_, nullptr);
  }
  return *this;
}

Stmt::~Stmt() {
  if (st_) sqlite3_finalize(st_);
}

Status Stmt::fail() const { return err(sqlite3_errmsg(db_)); }

Status Stmt::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before step(). A view whose data() is null binds NULL, not an empty text.
  if (sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return fail();
  return {};
}

Status Stmt::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(st_, index, static_cast<sqlite3_int64>(value)) != SQLITE_OK) return fail();
  return {};
}

Status Stmt::bind_real(int index, double value) {
  if (sqlite3_bind_double(st_, index, value) != SQLITE_OK) return fail();
  return {};
}

Status Stmt::bind_blob(int index, std::string_view bytes) {
  if (sqlite3_bind_blob64(st_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK) return fail();
  return {};
}

Result<bool> Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail().error();
}

Status Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return r.error();
    if (!*r) return {};
  }
}

Status Stmt::reset() {
  // sqlite3_reset repeats the last step's error, which run() has already reported.
  sqlite3_reset(st_);
  // sqlite3_reset alone keeps the old values; cleared, a parameter the next run does not bind is
  // NULL rather than the previous row's value.
  if (sqlite3_clear_bindings(st_) != SQLITE_OK) return fail();
  return {};
}

Result<std::int64_t> Stmt::column_i64(int index) const {
  // The type is asked before the value is read, since SQLite's conversions can leave it undefined.
  // A null is refused too.
  int t = sqlite3_column_type(st_, index);
  if (t != SQLITE_INTEGER)
    return err(
        fmt::format("invalid column type {} at index {} ({})", type_name(t), index, sqlite3_column_name(st_, index)));
  return static_cast<std::int64_t>(sqlite3_column_int64(st_, index));
}

Result<std::string> Stmt::column_text(int index) const {
  int t = sqlite3_column_type(st_, index);
  if (t != SQLITE_TEXT)
    return err(
        fmt::format("invalid column type {} at index {} ({})", type_name(t), index, sqlite3_column_name(st_, index)));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, index));
  // The length is asked after sqlite3_column_text, so it counts the UTF-8 bytes of that very text,
  // and a zero byte inside does not cut it short.
  std::string s(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, index)));
  if (!text::valid_utf8(s))
    return err(fmt::format("invalid UTF-8 in column {} ({})", index, sqlite3_column_name(st_, index)));
  return s;
}

std::string Stmt::column_lossy(int index) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, index));
  return text::lossy(std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, index))));
}

std::int64_t Stmt::column_i64_lossy(int index) const {
  return static_cast<std::int64_t>(sqlite3_column_int64(st_, index));
}

// ---- Conn ----------------------------------------------------------------------

Conn::Conn(Conn&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    // With statements still unfinalized, sqlite3_close_v2 puts off the real close until the last
    // of them is finalized.
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Conn::~Conn() {
  if (db_) sqlite3_close_v2(db_);
}

Result<Conn> Conn::open(const std::filesystem::path& file) {
  // Create the file ourselves so it is private from the start; SQLite gives its WAL
  // and shared-memory files the same mode as the database file. Only a missing file is
  // opened here: closing a descriptor of a file drops every lock this process holds on it,
  // a connection's among them.
  int fd;
  do fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0)
    ::close(fd);
  else if (errno != EEXIST)
    return err(fmt::format("unable to open database file {}: {}", file.string(), std::strerror(errno)));

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // The low byte is the primary code: an extended 266 (SQLITE_IOERR_READ) gives 10,
    // SQLITE_IOERR. The opening in start.cpp compares this exact text to decide whether to try
    // again. The message is copied before the close frees it, and without a handle it comes from
    // the code alone.
    std::string msg = (rc & 0xFF) == SQLITE_IOERR ? kDiskIoError : db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    return err(std::move(msg));
  }
  sqlite3_extended_result_codes(db, 1);
  return Conn(db);
}

Result<Stmt> Conn::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  // Only the first statement in the text is compiled. Text holding none succeeds with a null
  // statement.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    if (st) sqlite3_finalize(st);
    return err(sqlite3_errmsg(db_));
  }
  return Stmt(db_, st);
}

Status Conn::exec(const char* sql) {
  char* msg = nullptr;
  // Stops at the first statement that fails; a BEGIN already run stays open until someone rolls it
  // back.
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string text = msg ? msg : sqlite3_errmsg(db_);
    sqlite3_free(msg);
    return err(std::move(text));
  }
  return {};
}

void Conn::close_as_found() {
  if (!db_) return;
  // Has to be set before the close, which would otherwise checkpoint the log as the last
  // connection.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::int64_t Conn::changes() const { return static_cast<std::int64_t>(sqlite3_changes64(db_)); }

bool Conn::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Conn::set_busy_wait(int ms) { sqlite3_busy_timeout(db_, ms); }

bool Conn::failed_on_damage() const {
  // Extended codes are on, so the mask is needed: 267 (SQLITE_CORRUPT_VTAB) becomes 11,
  // SQLITE_CORRUPT.
  const int code = sqlite3_errcode(db_) & 0xFF;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_FORMAT;
}

bool Conn::failed_on_io() const {
  const int code = sqlite3_errcode(db_) & 0xFF;
  return code == SQLITE_IOERR || code == SQLITE_FULL;
}

bool Conn::failed_on_full_disk() const {
  const int code = sqlite3_errcode(db_) & 0xFF;
  // A full disk can also surface as an I/O error; the system's errno then tells it from a failing
  // disk.
  return code == SQLITE_FULL || (code == SQLITE_IOERR && sqlite3_system_errno(db_) == ENOSPC);
}

}  // namespace lode::store::sql
