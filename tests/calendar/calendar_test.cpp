// The economic calendar: date parsing, the weekly file's rows, and the request against a
// fake calendar service.
#include <gtest/gtest.h>

#include "net/endpoints.hpp"
#include "cmd/row_lookup.hpp"
#include "calendar/calendar.hpp"
#include "fakes/http_server.hpp"
#include "fakes/run.hpp"

namespace cal = lode::calendar;

namespace {

// Checks the economic calendar at two levels: the date and file parsers are called directly on
// tables of inputs, then the load_calendar command is run whole against a local HTTP fake. The
// fixture steers the command there through the "calendar" entry of the endpoint registry, which
// outlives a single test, so it is set before and replaced after each one. A test must register
// the reply for kPath before it calls the command; it then compares the rows or the error text.
constexpr const char* kPath = "/ff_calendar_thisweek.json";

class CalendarTest : public ::testing::Test {
 protected:
  void SetUp() override { lode::net::endpoints().set("calendar", fake.url()); }
  // Runs before the fake member is destroyed, so the registry does not keep the address of a
  // server that is gone.
  void TearDown() override { lode::net::endpoints().set("calendar", ""); }

  // Looks the command up by name and drives its asynchronous function to the end with empty
  // arguments, so a test gets a plain Result.
  lode::Result<lode::cmd::Json> call() {
    return fakes::run(testcmd::async_fn("load_calendar")(lode::cmd::Ctx{}, lode::cmd::Args{}));
  }

  fakes::HttpServer fake;
};

}  // namespace

TEST(CalendarDates, Rfc3339Table) {
  struct Row {
    const char* text;
    // nullopt means refused and is distinct from 0: the epoch itself parses to 0, one second
    // earlier to -1.
    std::optional<std::int64_t> want;
  };
  // The first six rows are one instant: 08:30 at -05:00 and 19:00 at +05:30 are both 13:30 UTC,
  // and .999 is dropped, not rounded. The leap second 23:59:60 gives 1483228799, the same as
  // 23:59:59. The offset is required and needs its colon.
  const Row rows[] = {
      {"2025-01-10T08:30:00-05:00", 1736515800},
      {"2025-01-10T13:30:00Z", 1736515800},
      {"2025-01-10t13:30:00z", 1736515800},
      {"2025-01-10 13:30:00+00:00", 1736515800},
      {"2025-01-10T19:00:00+05:30", 1736515800},
      {"2025-01-10T13:30:00.999Z", 1736515800},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2016-12-31T23:59:60Z", 1483228799},
      {"", std::nullopt},
      {"2025-01-10", std::nullopt},
      {"2025-01-10T13:30:00", std::nullopt},
      {"2025-01-10T13:30Z", std::nullopt},
      {"2025-02-30T00:00:00Z", std::nullopt},
      {"2025-01-10T24:00:00Z", std::nullopt},
      {"2025-01-10T13:30:00+0500", std::nullopt},
      {"2025-01-10T13:30:00.Z", std::nullopt},
      {"2025-01-10T13:30:00Z ", std::nullopt},
      {"Tentative", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(cal::rfc3339_secs(r.text), r.want) << r.text;
}

TEST(CalendarRecords, FileTable) {
  struct Row {
    const char* body;
    std::size_t rows;   // when ok
    const char* error;  // substring of the error, nullptr when ok
  };
  // One bad row fails the whole file: a good row followed by a string gives an error, not one row.
  // forecast may be absent but not a number, and an extra url is accepted.
  const Row rows[] = {
      {"[]", 0, nullptr},
      {R"([{"title":"t","country":"USD","date":"x","impact":"Low","url":"https://e/x"}])", 1, nullptr},
      {R"([{"title":"t","country":"USD","date":"x"}])", 0, "missing field `impact`"},
      {R"([{"title":"t","country":"USD","date":"x","impact":3}])", 0, "`impact`"},
      {R"([{"title":"t","country":"USD","date":"x","impact":"Low","forecast":1.5}])", 0, "`forecast`"},
      {R"([{"title":null,"country":"USD","date":"x","impact":"Low"}])", 0, "`title`"},
      {R"([{"title":"t","country":"USD","date":"x","impact":"Low"},"row"])", 0, "expected struct FfEvent"},
      {R"({"events":[]})", 0, "expected a sequence"},
      {"<html>", 0, "error decoding response body"},
  };
  for (const auto& r : rows) {
    auto got = cal::parse_week(r.body);
    if (!r.error) {
      ASSERT_TRUE(got.ok()) << r.body << ": " << got.message();
      EXPECT_EQ(got->size(), r.rows);
    } else {
      ASSERT_FALSE(got.ok()) << r.body;
      EXPECT_NE(got.message().find(r.error), std::string::npos) << got.message();
      // rfind with position 0 matches only at the start, so this is a prefix test.
      EXPECT_EQ(got.message().rfind("error decoding response body", 0), 0u) << got.message();
    }
  }
}

TEST_F(CalendarTest, MapsEveryRowInOrder) {
  const fakes::Json cpi = {{"title", "CPI m/m"}, {"country", "USD"},   {"date", "2025-01-10T08:30:00-05:00"},
                           {"impact", "High"},   {"forecast", "0.3%"}, {"previous", "0.2%"}};
  // The repeated row must come out twice. A date without a time, or an empty one, becomes time 0;
  // a null or absent forecast or previous becomes an empty string; case and spaces are kept.
  fakes::Json file = fakes::Json::array({
      cpi,
      {{"title", "Bank Holiday"},
       {"country", "ALL"},
       {"date", "2025-01-10"},
       {"impact", "Holiday"},
       {"forecast", nullptr},
       {"url", "https://example.test/e/1"}},
      cpi,
      {{"title", " ECB Speaks "},
       {"country", "eur"},
       {"date", ""},
       {"impact", "Low"},
       {"forecast", ""},
       {"previous", nullptr}},
  });
  fake.on("GET", kPath, [file](const fakes::Req&) { return fakes::Resp::json(file); });

  auto res = call();
  ASSERT_TRUE(res.ok()) << res.message();
  const std::string cpi_out =
      R"({"time":1736515800,"currency":"USD","title":"CPI m/m","impact":"High","forecast":"0.3%","previous":"0.2%"})";
  EXPECT_EQ(
      res->dump(),
      "[" + cpi_out + "," +
          R"({"time":0,"currency":"ALL","title":"Bank Holiday","impact":"Holiday","forecast":"","previous":""},)" +
          cpi_out + "," +
          R"({"time":0,"currency":"eur","title":" ECB Speaks ","impact":"Low","forecast":"","previous":""}])");

  ASSERT_EQ(fake.request_count(), 1u);
  const fakes::Req req = fake.last();
  EXPECT_EQ(req.target, kPath);
  EXPECT_EQ(req.header("User-Agent"), cal::kUserAgent);
  EXPECT_EQ(std::string(cal::kUserAgent).rfind("Mozilla/5.0 (compatible; lodestone/0.2; +", 0), 0u);
}

TEST_F(CalendarTest, FailuresAreTheClientsText) {
  struct Row {
    fakes::Resp resp;
    const char* want;  // substring of the error
  };
  const Row rows[] = {
      {fakes::Resp::text("gone", 404), "404 Not Found"},
      {fakes::Resp::text("busy", 503), "503"},
      {fakes::Resp::text("", 204), "error decoding response body"},
      {fakes::Resp::json(fakes::Json::array({{{"title", "t"}, {"country", "USD"}, {"date", "x"}}})),
       "missing field `impact`"},
      // A body past 2 MiB is refused while it arrives, not parsed.
      {fakes::Resp::text(std::string(cal::kMaxBodyBytes + 1, ' ')), "exceeds the limit"},
      {fakes::Resp::close(), ""},  // a dropped connection: libcurl's own description
  };
  for (const auto& r : rows) {
    fakes::Resp canned = r.resp;
    fake.on("GET", kPath, [canned](const fakes::Req&) { return canned; });
    auto res = call();
    ASSERT_FALSE(res.ok()) << r.want;
    EXPECT_FALSE(res.message().empty());
    // An empty want is found in any text, so for the dropped connection the non-empty check above
    // is the one that counts.
    EXPECT_NE(res.message().find(r.want), std::string::npos) << res.message();
  }
}
