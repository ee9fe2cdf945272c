// Damage SQLite's quick check does not read: a key index naming a row that is not there, met
// by a statement while the store runs, and a column name damaged in the schema text. Either
// takes the damage road: told at once, the files kept aside and the store made afresh.
#include <gtest/gtest.h>

#include <string>

#include "store/findings.hpp"
#include "store/store.hpp"
#include "store_fixture.hpp"
#include "testutil.hpp"

namespace lode {
namespace {

using testing_store::LogCapture;
using testing_store::misdirect_key_index;
namespace fs = std::filesystem;

class RunningDamage : public testing_store::StoreFolderTest {};

TEST_F(RunningDamage, AStatementThatFindsTheStoreDamagedIsToldAtOnceAndTheNextStartMakesItAfresh) {
  ASSERT_TRUE(store::open_at(db_).ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store::journal_set("t" + std::to_string(i) + ":ES", "note", {"x"}, i).ok());
  store::close();
  const std::string bytes = misdirect_key_index(db_);

  const std::string damage =
      "lodestone.db is damaged (SQLite found it while running: database disk image is malformed)";
  {
    LogCapture logs(dir_ / "logs");
    ASSERT_TRUE(store::open_at(db_).ok());
    EXPECT_TRUE(store::report().damage.empty());  // the quick check does not see it
    EXPECT_EQ(store::journal_all().value().size(), 3u);
    EXPECT_EQ(store::journal_set("t2:ES", "edited", {"x"}, 9).message(), "database disk image is malformed");
    EXPECT_FALSE(store::journal_set("t2:ES", "again", {"x"}, 10).ok());
    int told = 0;
    for (const auto& l : logs.lines())
      if (l.ends_with("[store][WARN] " + damage + "; it is copied aside and made afresh at the next start")) ++told;
    EXPECT_EQ(told, 1);
  }
  int kept = 0;
  for (const auto& f : store::findings())
    if (f.value("running", false) && f.value("damage", "") == damage && f.value("open", false)) ++kept;
  EXPECT_EQ(kept, 1) << store::findings().dump();

  // The next start copies the files aside and makes the store afresh, though the quick check
  // finds nothing; the one after finds a whole store.
  store::close();
  ASSERT_TRUE(store::open_at(db_).ok());
  const store::Report r = store::report();
  EXPECT_EQ(r.damage, damage);
  EXPECT_EQ(r.copy, (dir_ / "lodestone.db.corrupt").string());
  EXPECT_EQ(r.recovered, 3);
  EXPECT_TRUE(testutil::read_file(dir_ / "lodestone.db.corrupt") == bytes);
  ASSERT_TRUE(store::journal_set("t2:ES", "edited", {"x"}, 9).ok());
  const auto rows = store::journal_all().value();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) EXPECT_EQ(row.note, row.trade_key == "t2:ES" ? "edited" : "note");
  store::close();
  ASSERT_TRUE(store::open_at(db_).ok());
  EXPECT_TRUE(store::report().damage.empty());
  EXPECT_FALSE(fs::exists(dir_ / "lodestone.db.corrupt-2"));
}

// One byte of the series table's schema text: the quick check passes and every series read
// fails "no such column". The start finds it, and the store is made afresh with every point.
TEST_F(RunningDamage, AColumnNameDamagedInTheSchemaIsFoundAtTheStart) {
  ASSERT_TRUE(store::open_at(db_).ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store::series_append("gex1m", "SPX", 60000 * i, "{\"g\":1}").ok());
  ASSERT_TRUE(store::journal_set("t:ES", "note", {}, 1).ok());
  store::close();
  std::string bytes = testutil::read_file(db_);
  const std::size_t at = bytes.find(" data TEXT NOT NULL");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 2] = 'b';
  testutil::write_file(db_, bytes);

  ASSERT_TRUE(store::open_at(db_).ok()) << store::report().error;
  const store::Report r = store::report();
  EXPECT_EQ(r.damage,
            "lodestone.db is damaged (its schema gives the series table the columns series, symbol, t_ms, dbta where "
            "series, symbol, t_ms, data are written)");
  EXPECT_EQ(r.copy, (dir_ / "lodestone.db.corrupt").string());
  auto points = store::series_range("gex1m", "SPX", 0, 1 << 30, std::nullopt);
  ASSERT_TRUE(points.ok()) << points.message();
  EXPECT_EQ(points->size(), 3u);
  EXPECT_EQ(store::journal_all().value().size(), 1u);
}

}  // namespace
}  // namespace lode
