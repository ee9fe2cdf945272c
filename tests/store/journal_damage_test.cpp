// A journal row damaged inside the store (a note's bytes no longer UTF-8, a time that is
// not a number): the journal still reads, the row is marked and left as stored, and the
// damage is kept as a finding until the trader dismisses it.
#include <gtest/gtest.h>

#include <string>

#include "cmd/row_lookup.hpp"
#include "store/findings.hpp"
#include "store/store.hpp"
#include "store_fixture.hpp"

namespace lode {
namespace {

using cmd::Json;
using testing_store::StoreTest;
namespace fs = std::filesystem;

// The stored bytes of one column of one row, as hex, read by another connection.
std::string stored_hex(store::sql::Conn& c, const char* column, const char* key_hex) {
  auto st = c.prepare(std::string("SELECT hex(") + column + "), typeof(" + column +
                      ") FROM journal WHERE hex(trade_key) = ?1");
  EXPECT_TRUE(st.ok());
  EXPECT_TRUE(st->bind(1, std::string_view(key_hex)).ok());
  auto more = st->step();
  EXPECT_TRUE(more.ok() && *more) << (more.ok() ? "no row" : more.message());
  return st->column_text(0).value() + ":" + st->column_text(1).value();
}

Json journal_all_command() {
  cmd::Ctx ctx;
  cmd::Args a;
  auto r = testcmd::sync_fn("journal_all")(ctx, a);
  EXPECT_TRUE(r.ok()) << r.message();
  return r.ok() ? *r : Json();
}

struct BadRow {
  const char* name;
  const char* insert;  // the damaged row, as another program's write left it
  const char* key_hex;
  const char* column;  // the damaged column
  bool shown;          // answered (marked) rather than left out
  const char* note;    // the note as answered
  std::vector<std::string> tags;
  std::int64_t edited;
};

void PrintTo(const BadRow& c, std::ostream* os) { *os << c.name; }

class JournalBadRow : public StoreTest, public ::testing::WithParamInterface<BadRow> {};

TEST_P(JournalBadRow, TheRestIsReadTheRowIsMarkedAndLeftAsStoredAndTheDamageIsKept) {
  const BadRow& c = GetParam();
  ASSERT_TRUE(store::journal_set("1700000000000:ES", "whole note", {"a"}, 10).ok());
  ASSERT_TRUE(store::journal_set("1700000060000:NQ", "another", {}, 11).ok());
  auto other = outside();
  ASSERT_TRUE(other.exec(c.insert).ok());
  const std::string before = stored_hex(other, c.column, c.key_hex);

  auto rows = store::journal_all();
  ASSERT_TRUE(rows.ok()) << rows.message();
  ASSERT_EQ(rows->size(), c.shown ? 3u : 2u);
  int whole = 0;
  for (const auto& r : *rows) {
    if (r.damaged.empty()) {
      ++whole;
      EXPECT_TRUE(r.trade_key == "1700000000000:ES" || r.trade_key == "1700000060000:NQ") << r.trade_key;
      continue;
    }
    EXPECT_EQ(r.trade_key, "1700000120000:CL");
    EXPECT_EQ(r.note, c.note);
    EXPECT_EQ(r.tags, c.tags);
    EXPECT_EQ(r.edited, c.edited);
    EXPECT_EQ(r.damaged, std::vector<std::string>{c.column});
  }
  EXPECT_EQ(whole, 2);
  // Reading never rewrites: the damaged bytes are as they were.
  EXPECT_EQ(stored_hex(other, c.column, c.key_hex), before);

  // The command answers the whole rows in their four keys and marks the damaged one.
  Json all = journal_all_command();
  ASSERT_EQ(all.size(), c.shown ? 3u : 2u);
  for (const auto& r : all) {
    if (r["trade_key"] == "1700000000000:ES") {
      EXPECT_EQ(r.dump(), R"({"trade_key":"1700000000000:ES","note":"whole note","tags":["a"],"edited":10})");
    } else if (r["trade_key"] == "1700000120000:CL") {
      EXPECT_EQ(r["damaged"], Json::array({c.column}));
    }
  }

  // Told which note: one finding, kept once however often the journal is read.
  Json f = store::findings();
  ASSERT_EQ(f.size(), 1u) << f.dump();
  EXPECT_EQ(f[0]["kind"], "row");
  EXPECT_EQ(f[0]["tradeKey"], c.shown ? "1700000120000:CL"
                                      : "1700000120000:\xEF\xBF\xBD"
                                        "CL");
  EXPECT_EQ(f[0]["columns"], Json::array({c.column}));
  EXPECT_EQ(f[0]["setAside"], !c.shown);
  EXPECT_EQ(store::findings(), f);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, JournalBadRow,
    ::testing::Values(
        // One byte inside a note's text no longer UTF-8: the quick check passes it.
        BadRow{"NoteNotUtf8",
               "INSERT INTO journal VALUES ('1700000120000:CL', CAST(X'6661646564FF6F70656E' AS TEXT), "
               "'[\"fade\"]', 12)",
               "313730303030303132303030303A434C", "note", true, "faded\xEF\xBF\xBDopen",
               std::vector<std::string>{"fade"}, 12},
        BadRow{"TagsNotUtf8", "INSERT INTO journal VALUES ('1700000120000:CL', 'n', CAST(X'5B2261FF225D' AS TEXT), 12)",
               "313730303030303132303030303A434C", "tags", true, "n", std::vector<std::string>{"a\xEF\xBF\xBD"}, 12},
        BadRow{"EditedNotANumber", "INSERT INTO journal VALUES ('1700000120000:CL', 'n', '[]', 'soon')",
               "313730303030303132303030303A434C", "edited", true, "n", std::vector<std::string>{}, 0},
        // A key that cannot be read names no trade: left out, and told.
        BadRow{"KeyNotUtf8",
               "INSERT INTO journal VALUES (CAST(X'313730303030303132303030303AFF434C' AS TEXT), 'n', '[]', 12)",
               "313730303030303132303030303AFF434C", "trade_key", false, "", std::vector<std::string>{}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// An edit of a row whose tags cannot be read (shown as none) that leaves the tags as shown
// keeps the stored tags byte for byte; one that types tags in replaces them. The note is
// kept the same way when it could not be read and the edit left it as shown.
TEST_F(StoreTest, AnEditKeepsTheStoredBytesOfADamagedColumnItLeftAsShown) {
  auto other = outside();
  ASSERT_TRUE(other
                  .exec("INSERT INTO journal VALUES ('1700000120000:CL', 'n', CAST(X'5B2261FF225D' AS TEXT), 12), "
                        "('1700000180000:CL', CAST(X'61FF62' AS TEXT), 'oops', 13)")
                  .ok());
  const char* cl = "313730303030303132303030303A434C";
  const char* cl2 = "313730303030303138303030303A434C";
  // The command, its arguments in the row's order: tradeKey, note, tags, edited, keep.
  auto set = [](std::vector<Json> values) {
    cmd::Ctx ctx;
    cmd::Args a;
    a.byte_values.resize(values.size());
    a.values = std::move(values);
    return testcmd::sync_fn("journal_set")(ctx, a);
  };
  // The note edited, the tags left as shown: the stored tags stay.
  auto r = set({"1700000120000:CL", "held", Json::array(), 20, Json::array({"tags"})});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(stored_hex(other, "tags", cl), "5B2261FF225D:text");
  EXPECT_EQ(stored_hex(other, "note", cl), "68656C64:text");
  EXPECT_EQ(stored_hex(other, "edited", cl), "3230:integer");
  // Both damaged columns left as shown: both stay, and a blank note is then no deletion.
  ASSERT_TRUE(set({"1700000180000:CL", "a\uFFFDb", Json::array(), 21, Json::array({"note", "tags"})}).ok());
  EXPECT_EQ(stored_hex(other, "note", cl2), "61FF62:text");
  EXPECT_EQ(stored_hex(other, "tags", cl2), "6F6F7073:text");
  ASSERT_TRUE(store::journal_set("1700000120000:CL", "", {}, 22, {.tags = true}).ok());
  EXPECT_EQ(stored_hex(other, "tags", cl), "5B2261FF225D:text");
  // Tags typed in replace the stored ones, as an edit without `keep` always did.
  ASSERT_TRUE(store::journal_set("1700000120000:CL", "held", {"fresh"}, 23).ok());
  EXPECT_EQ(stored_hex(other, "tags", cl), "5B226672657368225D:text");
  // A row not stored yet takes the values sent.
  ASSERT_TRUE(store::journal_set("1700000240000:CL", "new", {"x"}, 24, {.note = true, .tags = true}).ok());
  EXPECT_EQ(stored_hex(other, "tags", "313730303030303234303030303A434C"), "5B2278225D:text");
  // A column that is not the journal's is refused before anything is written.
  auto bad = set({"1700000120000:CL", "x", Json::array(), 25, Json::array({"edited"})});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "invalid args `keep` for command `journal_set`: no column edited to keep");
  EXPECT_EQ(stored_hex(other, "edited", cl), "3233:integer");
}

TEST_F(StoreTest, ARowFindingIsKeptAcrossStartsUntilDismissedAndGoesWhenTheNoteIsRewritten) {
  auto other = outside();
  ASSERT_TRUE(other
                  .exec("INSERT INTO journal VALUES ('k:ES', CAST(X'61FF62' AS TEXT), '[]', 5), "
                        "('k:NQ', CAST(X'63FF64' AS TEXT), '[]', 6)")
                  .ok());
  ASSERT_TRUE(store::journal_all().ok());
  ASSERT_EQ(store::findings().size(), 2u);
  EXPECT_TRUE(fs::exists(dir_ / store::kFindingsFile));
  EXPECT_EQ(fs::status(dir_ / store::kFindingsFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A new start, the row still damaged: still told.
  store::close();
  ASSERT_TRUE(store::open_at(db_).ok());
  Json f = store::findings();
  ASSERT_EQ(f.size(), 2u);
  ASSERT_TRUE(store::journal_all().ok());
  EXPECT_EQ(store::findings(), f);

  // Dismissed: not told again while the row reads as it did, at this start or the next.
  const std::string es = f[0]["tradeKey"] == "k:ES" ? f[0]["id"] : f[1]["id"];
  EXPECT_EQ(store::dismiss_findings({es, "no such finding"}).value(), 1u);
  ASSERT_TRUE(store::journal_all().ok());
  ASSERT_EQ(store::findings().size(), 1u);
  store::close();
  ASSERT_TRUE(store::open_at(db_).ok());
  ASSERT_TRUE(store::journal_all().ok());
  ASSERT_EQ(store::findings().size(), 1u);
  EXPECT_EQ(store::findings()[0]["tradeKey"], "k:NQ");

  // The trader's edit rewrites the note whole: nothing left to tell.
  ASSERT_TRUE(store::journal_set("k:NQ", "mended", {}, 7).ok());
  ASSERT_TRUE(store::journal_all().ok());
  EXPECT_TRUE(store::findings().empty());
}

}  // namespace
}  // namespace lode
