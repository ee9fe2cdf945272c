#pragma once
// A private folder and a fresh store per test; a capture of the process log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

namespace lode::testing_store {

namespace fs = std::filesystem;

inline fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "lodestone-store-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  return fs::path(made);
}

// Records every accepted log line through the window sink.
class LogCapture {
 public:
  explicit LogCapture(const fs::path& dir) {
    log::uninstall();
    log::Options o;
    o.dir = dir;
    o.console = nullptr;
    o.window = [this](const std::string& line, int level) {
      std::lock_guard lk(mu_);
      lines_.push_back(line);
      levels_.push_back(level);
    };
    auto s = log::install(std::move(o));
    EXPECT_TRUE(s.ok()) << s.message();
  }
  ~LogCapture() { log::uninstall(); }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  std::vector<int> levels() {
    std::lock_guard lk(mu_);
    return levels_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<int> levels_;
};

// A private folder per test where the store is not yet opened; closed and removed after.
class StoreFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store::close();
    dir_ = make_temp_dir();
    db_ = dir_ / "lodestone.db";
  }
  void TearDown() override {
    store::close();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  fs::path db_;
};

// Where a table's root page sits in a closed store's file: its first byte, and page 1's
// after the file header.
inline std::size_t root_page_offset(const fs::path& db, const char* table) {
  auto c = store::sql::Conn::open(db);
  EXPECT_TRUE(c.ok());
  auto st = c->prepare("SELECT rootpage FROM sqlite_schema WHERE name = ?1");
  EXPECT_TRUE(st.ok());
  EXPECT_TRUE(st->bind(1, std::string_view(table)).ok());
  EXPECT_TRUE(st->step().value());
  const std::int64_t root = st->column_i64(0).value();
  auto ps = c->prepare("PRAGMA page_size");
  EXPECT_TRUE(ps->step().value());
  const std::int64_t size = ps->column_i64(0).value();
  return static_cast<std::size_t>((root - 1) * size + (root == 1 ? 100 : 0));
}

// In a closed store whose last of three notes is "t2:ES", points the trade key index's entry
// for it at row 7, which does not exist: damage the quick check does not see, met by a
// statement that reaches the row through the index. Answers the file's bytes.
inline std::string misdirect_key_index(const fs::path& db) {
  const std::size_t page = root_page_offset(db, "sqlite_autoindex_journal_1");
  std::ifstream in(db, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t at = bytes.find(std::string("t2:ES\x03", 6), page);
  EXPECT_LT(at, page + 4096);
  if (at >= page + 4096) return bytes;
  bytes[at + 5] = 7;
  std::ofstream(db, std::ios::binary | std::ios::trunc) << bytes;
  return bytes;
}

// Every row as stored, byte for byte: each column's type and hex, one line a row, in key order.
inline std::vector<std::string> stored_rows(const fs::path& db) {
  auto c = store::sql::Conn::open(db);
  EXPECT_TRUE(c.ok());
  std::vector<std::string> out;
  if (!c) return out;
  for (const char* q : {"SELECT typeof(trade_key) || hex(trade_key) || ' ' || typeof(note) || hex(note) || ' ' || "
                        "typeof(tags) || hex(tags) || ' ' || typeof(edited) || hex(edited) FROM journal "
                        "ORDER BY trade_key",
                        "SELECT series || ' ' || symbol || ' ' || t_ms || ' ' || typeof(data) || hex(data) "
                        "FROM series ORDER BY series, symbol, t_ms"}) {
    auto st = c->prepare(q);
    EXPECT_TRUE(st.ok()) << st.message();
    if (!st) continue;
    for (auto more = st->step(); more.ok() && *more; more = st->step()) out.push_back(st->column_text(0).value());
  }
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store::close();
    dir_ = make_temp_dir();
    db_ = dir_ / "lodestone.db";
    auto s = store::open_at(db_);
    ASSERT_TRUE(s.ok()) << s.message();
  }
  void TearDown() override {
    store::close();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A second connection on the same file, as another program would open it.
  store::sql::Conn outside() {
    auto c = store::sql::Conn::open(db_);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  fs::path dir_;
  fs::path db_;
};

}  // namespace lode::testing_store
