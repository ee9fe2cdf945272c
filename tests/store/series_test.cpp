/*
 * Checks how series points are stored, read back over a time range and pruned. Points go in
 * through the store's own append, or through raw SQL on an outside connection when a test needs
 * thousands of rows or values already damaged. They are then read through the store, and the times
 * and payloads compared. The limit and damage tests count on a fixture store that starts without
 * series rows, since they expect exact totals.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "store/store.hpp"
#include "store_fixture.hpp"

namespace lode {
namespace {

using testing_store::StoreTest;

// Keeps the order of the rows, so comparing the result checks the sorting as well as which points
// came back.
std::vector<std::int64_t> times(const std::vector<store::SeriesRow>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.t_ms);
  return out;
}

// Series, symbol and time together identify a point, so the second append leaves one row. Its
// payload is not JSON and must come back word for word.
TEST_F(StoreTest, SeriesAppendReplacesThePayloadOfTheSamePoint) {
  ASSERT_TRUE(store::series_append("gex1m", "SPX", 60'000, R"({"v":1})").ok());
  ASSERT_TRUE(store::series_append("gex1m", "SPX", 60'000, "not json at all").ok());
  auto rows = store::series_range("gex1m", "SPX", 0, 120'000, std::nullopt).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].data, "not json at all");
}

struct RangeCase {
  const char* name;
  std::int64_t from, to;
  std::vector<std::int64_t> expect;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RangeCase; a failing case then prints its name.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class SeriesRangeBounds : public StoreTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(SeriesRangeBounds, BothBoundsInclusiveOldestFirst) {
  // Appended out of order, so an oldest-first answer cannot come from insertion order.
  for (std::int64_t t : {300, 100, 200, 400}) ASSERT_TRUE(store::series_append("s", "A", t, "{}").ok());
  // Both strays sit at 200, a time that s/A also holds: a filter that let one through would show a
  // second 200 in ExactPoint, Inclusive and All.
  ASSERT_TRUE(store::series_append("s", "B", 200, "{}").ok());      // other symbol
  ASSERT_TRUE(store::series_append("other", "A", 200, "{}").ok());  // other series
  const auto& c = GetParam();
  EXPECT_EQ(times(store::series_range("s", "A", c.from, c.to, std::nullopt).value()), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Cases, SeriesRangeBounds,
                         ::testing::Values(RangeCase{"ExactPoint", 200, 200, {200}},
                                           RangeCase{"Inverted", 300, 200, {}},
                                           RangeCase{"Inclusive", 100, 300, {100, 200, 300}},
                                           RangeCase{"All", INT64_MIN, INT64_MAX, {100, 200, 300, 400}},
                                           RangeCase{"Between", 101, 199, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

class SeriesRangeLimit : public StoreTest,
                         public ::testing::WithParamInterface<std::pair<std::optional<std::int64_t>, std::size_t>> {};

// With 6000 points stored, no limit gives 5000 while 10'000 gives all 6000, so 5000 is a default
// and not a ceiling. A negative limit means unbounded, as in SQLite's LIMIT, and 0 gives no rows.
TEST_P(SeriesRangeLimit, DefaultFiveThousandOldestNoCap) {
  {
    auto c = outside();
    // i runs from 0 to 5999, giving times 1000 to 6999 in a single statement.
    ASSERT_TRUE(c.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5999) "
                       "INSERT INTO series SELECT 'gex1m', 'SPX', 1000 + i, '{}' FROM n;")
                    .ok());
  }
  auto [limit, count] = GetParam();
  auto rows = store::series_range("gex1m", "SPX", 0, 1'000'000, limit).value();
  ASSERT_EQ(rows.size(), count);
  // The limit must cut the newest points: a limit of 10 leaves 1000 to 1009, without gaps.
  for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].t_ms, 1000 + static_cast<std::int64_t>(i));
}

INSTANTIATE_TEST_SUITE_P(Limits, SeriesRangeLimit,
                         ::testing::Values(std::make_pair(std::optional<std::int64_t>{}, std::size_t{5000}),
                                           std::make_pair(std::optional<std::int64_t>{10'000}, std::size_t{6000}),
                                           std::make_pair(std::optional<std::int64_t>{-1}, std::size_t{6000}),
                                           std::make_pair(std::optional<std::int64_t>{0}, std::size_t{0}),
                                           std::make_pair(std::optional<std::int64_t>{10}, std::size_t{10})));

// One point whose payload is no longer UTF-8 (or whose time is no longer a whole number) costs
// its own mark, never the series: the rest are read, and the stored bytes are left as they are.
TEST_F(StoreTest, SeriesRangeReadsAroundADamagedPointAndMarksIt) {
  {
    auto c = outside();
    // Plants 500 good points at 1000 to 1499, then spoils one and adds another, 501 in all. The
    // cast from a blob to TEXT does not check the bytes, so the FF, which UTF-8 never contains,
    // gets in.
    ASSERT_TRUE(c.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 499) "
                       "INSERT INTO series SELECT 'gex1m', 'SPX', 1000 + i, '{\"v\":1}' FROM n;"
                       "UPDATE series SET data = CAST(X'7B2276223AFF7D' AS TEXT) WHERE t_ms = 1200;"
                       "INSERT INTO series VALUES ('gex1m', 'SPX', 1600.5, '{}');")
                    .ok());
  }
  auto rows = store::series_range("gex1m", "SPX", 0, 1'000'000, std::nullopt);
  ASSERT_TRUE(rows.ok()) << rows.message();
  ASSERT_EQ(rows->size(), 501u);
  std::vector<std::string> marked;
  for (const auto& r : *rows) {
    if (r.damaged.empty()) {
      EXPECT_EQ(r.data, "{\"v\":1}");
      continue;
    }
    marked.push_back(fmt::format("{}:{}:{}", r.t_ms, fmt::join(r.damaged, ","), r.data));
  }
  // The bad byte is read as U+FFFD, the three bytes EF BF BD, and 1600.5 as 1600; each mark names
  // the column at fault.
  EXPECT_EQ(marked, (std::vector<std::string>{"1200:data:{\"v\":\xEF\xBF\xBD}", "1600:t_ms:{}"}));
  // Index 200 is the point at 1000 + 200 = 1200. The "damaged" key is written for a marked row and
  // left out for a whole one, as the next check shows.
  EXPECT_EQ(store::to_json((*rows)[200]).dump(), R"({"t_ms":1200,"data":"{\"v\":�}","damaged":["data"]})");
  EXPECT_EQ(store::to_json((*rows)[0]).dump(), R"({"t_ms":1000,"data":"{\"v\":1}"})");
  auto c = outside();
  // Read as hex from the table itself, to show that the replacement character was in the answer
  // alone and was not written back.
  auto st = c.prepare("SELECT hex(data) FROM series WHERE t_ms = 1200");
  ASSERT_TRUE(st.ok() && st->step().value());
  EXPECT_EQ(st->column_text(0).value(), "7B2276223AFF7D");
}

TEST_F(StoreTest, SeriesPruneIsStrictAndCoversEverySymbolOfOneSeries) {
  for (const char* sym : {"A", "B"})
    for (std::int64_t t : {100, 150, 200, 300}) ASSERT_TRUE(store::series_append("s", sym, t, "{}").ok());
  ASSERT_TRUE(store::series_append("other", "A", 100, "{}").ok());
  auto n = store::series_prune("s", 200);
  ASSERT_TRUE(n.ok());
  // 100 and 150 go for both symbols, 2 x 2 = 4; the point at exactly 200 stays.
  EXPECT_EQ(*n, 4u);
  for (const char* sym : {"A", "B"})
    EXPECT_EQ(times(store::series_range("s", sym, 0, 1000, std::nullopt).value()),
              (std::vector<std::int64_t>{200, 300}));
  EXPECT_EQ(store::series_range("other", "A", 0, 1000, std::nullopt).value().size(), 1u);
  // Pruning again at the same time finds nothing older and succeeds with a count of 0.
  EXPECT_EQ(store::series_prune("s", 200).value(), 0u);
}

}  // namespace
}  // namespace lode
