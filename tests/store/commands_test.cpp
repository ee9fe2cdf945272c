/*
 * Calls the journal and series commands directly, looked up by name, with positional JSON
 * arguments. `run` expects success and hands back the answer, `fail` expects an error and hands
 * back its message, and both build their arguments through `args_of`. Each call gets a fresh
 * context, so what one command writes reaches the next through the process-wide store.
 */
#include <gtest/gtest.h>

#include "cmd/row_lookup.hpp"
#include "store/store.hpp"
#include "store_fixture.hpp"

namespace lode {
namespace {

using cmd::Json;
using testing_store::StoreTest;

cmd::Args args_of(std::vector<Json> values) {
  cmd::Args a;
  // Sized before the move below, which leaves `values` without its elements; both lists must have
  // one entry per argument.
  a.byte_values.resize(values.size());
  a.values = std::move(values);
  return a;
}

Json run(Result<Json> (*fn)(cmd::Ctx&, cmd::Args&), std::vector<Json> values) {
  cmd::Ctx ctx;
  auto a = args_of(std::move(values));
  auto r = fn(ctx, a);
  EXPECT_TRUE(r.ok()) << r.message();
  // A failed command is recorded above and then answers null, so a comparison with null alone
  // would not show it.
  return r.ok() ? *r : Json();
}

std::string fail(Result<Json> (*fn)(cmd::Ctx&, cmd::Args&), std::vector<Json> values) {
  cmd::Ctx ctx;
  auto a = args_of(std::move(values));
  auto r = fn(ctx, a);
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : r.message();
}

TEST_F(StoreTest, JournalCommandsAnswerRowsWithTheirKeysInOrder) {
  EXPECT_EQ(run(testcmd::sync_fn("journal_set"), {"1700000000:ES", "note", Json::array({"a"}), 42, nullptr}),
            Json(nullptr));
  Json all = run(testcmd::sync_fn("journal_all"), {});
  ASSERT_EQ(all.size(), 1u);
  // Compared as text, so that the order of the keys counts too.
  EXPECT_EQ(all[0].dump(), R"({"trade_key":"1700000000:ES","note":"note","tags":["a"],"edited":42})");
}

TEST_F(StoreTest, JournalImportCommandCountsAndAcceptsTheArrayForm) {
  Json rows = Json::array({
      Json{{"trade_key", "a"}, {"note", "n"}, {"tags", Json::array()}, {"edited", 1}, {"extra", true}},
      Json::array({"b", "m", Json::array({"t"}), 2}),
  });
  Json n = run(testcmd::sync_fn("journal_import"), {rows});
  // The comparison with 2 would also hold for a signed or floating number, so the type is checked
  // apart.
  EXPECT_TRUE(n.is_number_unsigned());
  EXPECT_EQ(n, 2);
  // The same rows a second time change nothing and count as 0.
  EXPECT_EQ(run(testcmd::sync_fn("journal_import"), {rows}), 0);
}

TEST_F(StoreTest, JournalImportCommandRefusesAnIncompleteRowBeforeWriting) {
  Json rows = Json::array({
      Json{{"trade_key", "a"}, {"note", "n"}, {"tags", Json::array()}, {"edited", 1}},
      Json{{"trade_key", "b"}, {"note", "n"}, {"tags", Json::array()}},
  });
  // The second row lacks `edited`; the first is whole, yet it must not be stored either.
  EXPECT_NE(fail(testcmd::sync_fn("journal_import"), {rows}).find("invalid args `rows`"), std::string::npos);
  EXPECT_TRUE(run(testcmd::sync_fn("journal_all"), {}).empty());
}

TEST_F(StoreTest, SeriesCommandsAnswerDataAsText) {
  EXPECT_EQ(run(testcmd::sync_fn("series_append"), {"gex1m", "SPX", 60000, R"({"g":1.5})"}), Json(nullptr));
  EXPECT_EQ(run(testcmd::sync_fn("series_append"), {"gex1m", "SPX", 120000, "{}"}), Json(nullptr));
  Json rows = run(testcmd::sync_fn("series_range"), {"gex1m", "SPX", 0, 200000, nullptr});
  EXPECT_EQ(rows.dump(), R"([{"t_ms":60000,"data":"{\"g\":1.5}"},{"t_ms":120000,"data":"{}"}])");
  EXPECT_EQ(run(testcmd::sync_fn("series_range"), {"gex1m", "SPX", 0, 200000, 1}).size(), 1u);
  // Of the points at 60000 and 120000 one goes: the cut-off time itself is kept.
  Json pruned = run(testcmd::sync_fn("series_prune"), {"gex1m", 120000});
  EXPECT_TRUE(pruned.is_number_unsigned());
  EXPECT_EQ(pruned, 1);
}

TEST(StoreCommands, EveryCommandFailsWhenNotOpen) {
  // An earlier test in this process may have left the store open. The arguments below are well
  // formed, so the closed store is what fails.
  store::close();
  const std::string closed = "store is not open";
  EXPECT_EQ(fail(testcmd::sync_fn("journal_set"), {"k", "n", Json::array(), 1, nullptr}), closed);
  EXPECT_EQ(fail(testcmd::sync_fn("journal_all"), {}), closed);
  EXPECT_EQ(fail(testcmd::sync_fn("journal_import"), {Json::array()}), closed);
  EXPECT_EQ(fail(testcmd::sync_fn("series_append"), {"s", "x", 1, "{}"}), closed);
  EXPECT_EQ(fail(testcmd::sync_fn("series_range"), {"s", "x", 0, 1, nullptr}), closed);
  EXPECT_EQ(fail(testcmd::sync_fn("series_prune"), {"s", 1}), closed);
}

}  // namespace
}  // namespace lode
