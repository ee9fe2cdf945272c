// What a start found damaged is kept beside the store until the trader dismisses it: told
// again at later starts that find the store whole, and never lost with a damaged store.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cmd/row_lookup.hpp"
#include "store/findings.hpp"
#include "store/store.hpp"
#include "store_fixture.hpp"
#include "testutil.hpp"

namespace lode {
namespace {

using cmd::Json;
using testing_store::LogCapture;
namespace fs = std::filesystem;

class StoreFindings : public testing_store::StoreFolderTest {
 protected:
  // A start and the store's status as the interface asks for it.
  Json start() {
    store::close();
    EXPECT_TRUE(store::open_at(db_).ok());
    cmd::Ctx ctx;
    cmd::Args a;
    auto r = testcmd::sync_fn("store_status")(ctx, a);
    EXPECT_TRUE(r.ok()) << r.message();
    return r.ok() ? *r : Json();
  }
};

// Three notes, then the file left as a damaged start finds it.
using Damage = void (*)(const fs::path& db);

void version_lost(const fs::path& db) {
  auto c = store::sql::Conn::open(db);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c->exec("PRAGMA user_version = 0").ok());
}

void root_page_damaged(const fs::path& db) {
  std::int64_t root = 0, size = 0;
  {
    auto c = store::sql::Conn::open(db);
    ASSERT_TRUE(c.ok());
    auto st = c->prepare("SELECT rootpage FROM sqlite_schema WHERE name = 'journal'");
    ASSERT_TRUE(st.ok() && st->step().value());
    root = st->column_i64(0).value();
    auto ps = c->prepare("PRAGMA page_size");
    ASSERT_TRUE(ps.ok() && ps->step().value());
    size = ps->column_i64(0).value();
  }
  std::string bytes = testutil::read_file(db);
  bytes[static_cast<std::size_t>((root - 1) * size)] ^= static_cast<char>(0xFF);
  testutil::write_file(db, bytes);
}

struct Case {
  const char* name;
  Damage damage;
  bool worded;  // the start names the damage itself, not only the copy
};

class DamagedStart : public StoreFindings, public ::testing::WithParamInterface<Case> {};

TEST_P(DamagedStart, IsToldAtEveryStartUntilDismissed) {
  ASSERT_TRUE(store::open_at(db_).ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store::journal_set("t" + std::to_string(i) + ":ES", "n", {}, i).ok());
  store::close();
  GetParam().damage(db_);

  Json s = start();
  const std::string copy = (dir_ / "lodestone.db.corrupt").string();
  ASSERT_EQ(s["copy"], copy);
  ASSERT_EQ(s["findings"].size(), 1u) << s.dump();
  const Json found = s["findings"][0];
  EXPECT_EQ(found["kind"], "store");
  EXPECT_EQ(found["kept"], true);
  EXPECT_EQ(found["copy"], copy);
  EXPECT_EQ(found["damage"].is_string(), GetParam().worded);

  // Later starts find the store whole and still tell it, the copy named.
  for (int run = 0; run < 2; ++run) {
    Json later = start();
    EXPECT_TRUE(later["copy"].is_null());
    EXPECT_EQ(later["findings"], Json::array({found}));
  }

  cmd::Ctx ctx;
  cmd::Args a;
  a.values = {Json::array({found["id"]})};
  a.byte_values.resize(1);
  auto dismissed = testcmd::sync_fn("store_dismiss")(ctx, a);
  ASSERT_TRUE(dismissed.ok()) << dismissed.message();
  EXPECT_EQ(*dismissed, 1);
  EXPECT_TRUE(store::findings().empty());
  EXPECT_TRUE(start()["findings"].empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedStart,
                         ::testing::Values(Case{"SchemaVersionLost", &version_lost, true},
                                           Case{"RootPageDamaged", &root_page_damaged, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreFindings, ARecordThatCannotBeReadIsKeptAsideAndTheStartGoesOn) {
  const std::string garbage = "{\"findings\": [ {\"id\": \xFF";
  testutil::write_file(dir_ / store::kFindingsFile, garbage);
  {
    LogCapture logs(dir_ / "logs");
    Json s = start();
    EXPECT_TRUE(s["open"]);
    EXPECT_TRUE(s["findings"].empty());
    const auto lines = logs.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                              return l.ends_with(
                                  "[store][WARN] store-findings.json could not be read; it is kept as "
                                  "store-findings.json.corrupt");
                            }),
              1);
  }
  EXPECT_EQ(testutil::read_file(dir_ / "store-findings.json.corrupt"), garbage);
  // The record was written afresh: the next start copies nothing again.
  EXPECT_TRUE(start()["findings"].empty());
  EXPECT_FALSE(fs::exists(dir_ / "store-findings.json.corrupt-2"));
}

TEST_F(StoreFindings, AStoreLeftClosedForAnotherReasonIsToldThisRunOnly) {
  fs::create_directories(db_);  // a folder where the file should be: it cannot be opened
  Json s;
  store::close();
  EXPECT_FALSE(store::open_at(db_).ok());
  s = store::findings();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["kept"], false);
  EXPECT_EQ(s[0]["open"], false);
  EXPECT_TRUE(s[0]["error"].is_string());
  EXPECT_FALSE(fs::exists(dir_ / store::kFindingsFile));
  // Seen: gone for the rest of the run.
  EXPECT_EQ(store::dismiss_findings({s[0]["id"].get<std::string>()}).value(), 1u);
  EXPECT_TRUE(store::findings().empty());
  // The next start opens it: nothing to tell.
  fs::remove(db_);
  EXPECT_TRUE(start()["findings"].empty());
}

}  // namespace
}  // namespace lode
