#pragma once
// The tables this build writes, shared by the opening (a new or reset file) and the rebuild
// (a fresh file).
namespace lode::store {

// Both tables and the range index; IF NOT EXISTS lets the batch run again harmlessly
// on a file whose version was reset.
inline constexpr const char* kSchemaV1 =
    "BEGIN;"
    "CREATE TABLE IF NOT EXISTS journal ("
    " trade_key TEXT PRIMARY KEY,"
    " note TEXT NOT NULL,"
    " tags TEXT NOT NULL,"
    " edited INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS series ("
    " series TEXT NOT NULL,"
    " symbol TEXT NOT NULL,"
    " t_ms INTEGER NOT NULL,"
    " data TEXT NOT NULL,"
    " PRIMARY KEY (series, symbol, t_ms)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS series_range ON series(series, symbol, t_ms);"
    "PRAGMA user_version = 1;"
    "COMMIT;";

}  // namespace lode::store
