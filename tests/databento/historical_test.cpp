// The historical HTTP client against the fake service: the request form, the key's
// place, refusals and the dataset range.
#include "databento/historical.hpp"

#include <gtest/gtest.h>

#include "databento/bars.hpp"
#include "fixture.hpp"

namespace db = lode::databento;
using namespace dbtest;

namespace {

class DatabentoHistorical : public DatabentoTest {};

db::HistClient client() {
  auto c = db::HistClient::make(kKey);
  EXPECT_TRUE(c.ok());
  return *c;
}

}  // namespace

TEST_F(DatabentoHistorical, RangeRequestIsAFormPostWithTheKeyOnlyInBasicAuth) {
  const UtcTime start = at(1'709'700'000), end = at(1'709'703'600);
  auto bars = fakes::run(db::fetch_range(client(), "ES.v.0", start, end, db::BarSchema::Ohlcv1d));
  ASSERT_TRUE(bars.ok()) << bars.message();
  EXPECT_EQ(bars->size(), 60u);

  auto reqs = fake.range_requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  fakes::Pairs want = {{"dataset", "GLBX.MDP3"},         {"symbols", "ES.v.0"},
                       {"schema", "ohlcv-1d"},           {"start", std::to_string(ns(start))},
                       {"end", std::to_string(ns(end))}, {"stype_in", "continuous"},
                       {"stype_out", "instrument_id"},   {"encoding", "dbn"},
                       {"compression", "zstd"}};
  EXPECT_EQ(r.form(), want);
  // HTTP Basic with the key as the user name and no password: base64 of "KEY:".
  EXPECT_EQ(r.header("Authorization"), "Basic ZGItMDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1ub3BxcnM6");
  EXPECT_EQ(r.target.find("db-0123"), std::string::npos);
  EXPECT_EQ(r.body.find("db-0123"), std::string::npos);
}

TEST_F(DatabentoHistorical, RecordsBecomeBarsInServiceOrderWithDuplicatesKept) {
  fake.serve_bars(
      {{1'700'000'000'999'999'999ull, 5'012'250'000'000, 5'013'000'000'000, 5'011'000'000'000, 5'012'500'000'000, 17},
       {60'000'000'000ull, 1'000'000'000, 2'000'000'000, 500'000'000, -1'500'000'000, 0},
       {60'000'000'000ull, 1'000'000'000, 2'000'000'000, 500'000'000, -1'500'000'000, 0}});
  for (std::uint8_t v : {1, 2, 3}) {
    fake.version(v);
    auto bars = fakes::run(db::fetch_range(client(), "ES.c.0", at(0), at(10), db::BarSchema::Ohlcv1m));
    ASSERT_TRUE(bars.ok()) << bars.message();
    ASSERT_EQ(bars->size(), 3u);
    EXPECT_EQ(bars->at(0), (lode::market::Candle{1'700'000'000, 5012.25, 5013, 5011, 5012.5, 17}));
    EXPECT_EQ(bars->at(1), (lode::market::Candle{60, 1, 2, 0.5, -1.5, 0}));
    EXPECT_EQ(bars->at(2), bars->at(1));
  }
}

TEST_F(DatabentoHistorical, ANonOhlcvRecordOrABrokenStreamFailsTheWholeFetch) {
  std::string with_trade = fakes::dbn::metadata();
  fakes::dbn::ohlcv(with_trade, 1, 2, 3, 4, 5, 6);
  fakes::dbn::trade(with_trade, 1, 2, 3, 'A');
  std::string v4 = fakes::dbn::metadata();
  v4[3] = 4;
  std::string truncated = fakes::dbn::metadata();
  fakes::dbn::ohlcv(truncated, 1, 2, 3, 4, 5, 6);
  truncated.pop_back();
  struct Case {
    std::string body;
    const char* text;
  } cases[] = {
      {fakes::dbn::zstd(with_trade), "expected OHLCV record, got record type 0x00"},
      {fakes::dbn::zstd(v4), "unsupported DBN version 4"},
      {fakes::dbn::zstd(truncated), "truncated DBN record"},
      {"DBX" + std::string(40, '\0'), "bad magic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fake.serve_body(c.body);
    auto bars = fakes::run(db::fetch_range(client(), "ES.c.0", at(0), at(10), db::BarSchema::Ohlcv1m));
    ASSERT_FALSE(bars.ok());
    EXPECT_NE(bars.message().find(c.text), std::string::npos) << bars.message();
  }
}

TEST_F(DatabentoHistorical, RefusalsBecomeTheServicesDetailText) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {403, R"({"detail":"Account requires a subscription to GLBX.MDP3."})",
       "Account requires a subscription to GLBX.MDP3."},
      {422, R"({"detail":{"case":"x","message":"Invalid symbol."}})", "Invalid symbol."},
      {400, R"({"message":"Bad request shape."})", "Bad request shape."},
      {502, "<html>gateway</html>", "Databento returned HTTP 502"},
      {401, R"({"detail":""})", "Databento returned HTTP 401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake.script([&](const fakes::Req&, int) { return std::optional(fakes::Resp::text(c.body, c.status)); });
    auto bars = fakes::run(db::fetch_range(client(), "ES.c.0", at(0), at(10), db::BarSchema::Ohlcv1m));
    ASSERT_FALSE(bars.ok());
    EXPECT_EQ(bars.message(), c.text);
  }
}

// A server that sends a byte every 2 s never goes quiet for long, yet the range request
// ends within its whole time limit, with a text that names the server, and gives its place
// back.
TEST_F(DatabentoHistorical, ATricklingServerEndsWithinTheTimeLimit) {
  db::testing::set_request_timeout(3s);
  fake.script([](const fakes::Req&, int) -> std::optional<fakes::Resp> {
    return fakes::Resp::stream({"\x28", "\xb5", "\x2f", "\xfd", "\x00", "\x00", "\x00", "\x00"}, 2s);
  });
  auto bars = fakes::run(db::fetch_range(client(), "ESZ5", at(0), at(600), db::BarSchema::Ohlcv1m));
  ASSERT_FALSE(bars.ok());
  EXPECT_EQ(bars.message(), "timed out after 3 s reading the answer from 127.0.0.1");
}

TEST_F(DatabentoHistorical, KeyMustBe32PrintableCharacters) {
  for (std::string key : std::vector<std::string>{"", "short", std::string(33, 'k'), std::string(31, 'k') + "\n"}) {
    auto c = db::HistClient::make(key);
    ASSERT_FALSE(c.ok()) << key;
    EXPECT_EQ(c.message().find("kkkk"), std::string::npos);
  }
  EXPECT_EQ(db::HistClient::make("short").message(), "invalid Databento key: expected 32 characters, got 5");
  EXPECT_TRUE(db::HistClient::make(std::string(32, 'k')).ok());
}

TEST_F(DatabentoHistorical, DatasetRangeReadsTheAvailableEnd) {
  fake.dataset_end("2024-03-06T14:30:00.250000000Z");
  auto r = fakes::run(db::get_dataset_range(client(), "GLBX.MDP3"));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->end, at(1'709'735'400) + std::chrono::milliseconds(250));
  EXPECT_EQ(r->end_text, "2024-03-06 14:30:00.25 +00:00");
  EXPECT_EQ(fake.http().last().param("dataset"), "GLBX.MDP3");
  EXPECT_TRUE(fake.http().last().header("Authorization").starts_with("Basic "));

  fake.refuse_dataset_range(403, "No dataset access.");
  auto refused = fakes::run(db::get_dataset_range(client(), "GLBX.MDP3"));
  EXPECT_EQ(refused.message(), "No dataset access.");
}

TEST(DatabentoTime, ParsesRfc3339AndDates) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> nanos;
  } cases[] = {
      {"2024-03-06T14:30:00Z", 1'709'735'400'000'000'000},
      {"2024-03-06T14:30:00.123456789Z", 1'709'735'400'123'456'789},
      {"2024-03-06T16:30:00+02:00", 1'709'735'400'000'000'000},
      {"2024-03-06", 1'709'683'200'000'000'000},
      {"2024-02-30", std::nullopt},
      {"2024-03-06T14:30:00", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = lode::parse_time(c.text);
    ASSERT_EQ(t.has_value(), c.nanos.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(t->time_since_epoch().count(), *c.nanos) << c.text;
    }
  }
  EXPECT_EQ(db::format_time(at(1'709'735'400)), "2024-03-06 14:30:00 +00:00");
}
