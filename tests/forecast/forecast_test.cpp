// The forecast and backtest services and Ollama, against fakes on 127.0.0.1: the probe
// texts, request bodies and windows, the candle folding, the pull answers.
#include "backtest/backtest.hpp"
#include "forecast/forecast.hpp"
#include "models/ollama.hpp"

#include "../llm/ai_fixture.hpp"

namespace fc = lode::forecast;
namespace bt = lode::backtest;
namespace models = lode::models;
using fakes::Json;
using fakes::Millis;
using fakes::Resp;
using lode::market::Candle;

namespace {

// Sets the variable for the whole process, and the final 1 overwrites an earlier value, so the
// loops below can point the probe at a new address on each pass. ForecastService::TearDown unsets
// it again.
void kronos(const std::string& url) { ::setenv("LODESTONE_KRONOS_URL", url.c_str(), 1); }

}  // namespace

// One fixture under several names: the aliases below only give the tests separate suite names. It
// undoes the process-wide state that these tests change, namely two environment variables, the
// replaced candle fetch and the fixed clock, so that no test depends on the one before it.
class ForecastService : public AiFixture {
 protected:
  void TearDown() override {
    ::unsetenv("LODESTONE_KRONOS_URL");
    ::unsetenv("LODESTONE_BACKTEST_URL");
    // The fetch installed by FetchesHistoryAndDollarAndSendsOneBody captures locals of its test by
    // reference. Those are gone once the test body returns, so the fetch must not stay installed
    // for a later test.
    bt::testing::set_fetch(nullptr);
    lode::clock::testing::reset();
    AiFixture::TearDown();
  }
};
using ForecastProbe = ForecastService;
using BacktestService = ForecastService;
using OllamaClient = AiFixture;

// The text is chosen in steps: no connection, then the HTTP status, then whether the body is JSON,
// then the value of "installed".
TEST_F(ForecastProbe, SixTexts) {
  struct Row {
    std::optional<Resp> answer;  // none: nothing listening
    std::string want;
  };
  // The 503 row carries a body that would otherwise mean ready, so the status is judged first.
  // Only a JSON true counts as installed: the string "yes" and an empty array are both valid JSON
  // and give the not-installed text, while the plain text "up" is the odd answer.
  const std::vector<Row> rows = {
      {std::nullopt, "No Kronos sidecar (start agent/kronos_server.py)"},
      {Resp::json({{"installed", true}}, 503), "Sidecar returned HTTP 503"},
      {Resp::text("up"), "Sidecar responded oddly"},
      {Resp::json({{"installed", true}}), "Connected — Kronos ready"},
      {Resp::json({{"installed", "yes"}}), "Sidecar up, but Kronos not installed (pip install)"},
      {Resp::json(Json::array()), "Sidecar up, but Kronos not installed (pip install)"},
  };
  for (const auto& r : rows) {
    if (r.answer) {
      // The route is registered again for each row, and the handler holds its own copy of that
      // row's answer.
      server.on("GET", "/health", [a = *r.answer](const fakes::Req&) { return a; });
      // All three trailing slashes have to go before the path is joined on; otherwise the target
      // checked below would begin with more than one slash.
      kronos(server.url() + "///");
    } else {
      // This row relies on nothing listening on port 1 of the loopback address, so the connection
      // itself fails.
      kronos("http://127.0.0.1:1");
    }
    EXPECT_EQ(fakes::run(fc::probe()), r.want);
    // The row without an answer never reaches the fake, so there is no request of its own to look
    // at.
    if (r.answer) EXPECT_EQ(server.last().target, "/health");
  }
}

TEST_F(ForecastProbe, SlowSidecarTimesOut) {
  // The answer would be a good one if it were waited for, so only the delay can lead to the
  // time-out text. The probe must give up within 6.5 seconds, well before the 20 seconds allowed
  // to the run.
  server.on("GET", "/health", [](const fakes::Req&) { return Resp::json({{"installed", true}}).after(Millis(6500)); });
  kronos(server.url());
  EXPECT_EQ(fakes::run(fc::probe(), std::chrono::seconds(20)), "Timed out reaching the Kronos sidecar");
}

TEST_F(ForecastService, SendsCandlesAndHorizonAndReadsBothAnswerForms) {
  const std::vector<Candle> in = {{60, 1, 2, 0.5, 1.5, 10}, {120, 1.5, 2.5, 1, 2, 11}};
  const Json one = {{"time", 180}, {"open", 2}, {"high", 3}, {"low", 1}, {"close", 2.5}, {"volume", 0}};
  // Answers 0 and 1 are the two accepted forms: an object with a "forecast" list, and a bare array
  // whose first element is the list. Answer 2 is an empty forecast, which is a success. Answer 3
  // lacks the list and answer 4 has status 500, and both must be errors.
  const std::vector<Resp> answers = {
      Resp::json({{"forecast", Json::array({one})}, {"model", "k"}}), Resp::json(Json::array({Json::array({one})})),
      Resp::json({{"forecast", Json::array()}}), Resp::json({{"other", 1}}), Resp::json({{"forecast", 1}}, 500)};
  kronos(server.url() + "/");
  for (std::size_t i = 0; i < answers.size(); ++i) {
    server.on("POST", "/forecast", [a = answers[i]](const fakes::Req&) { return a; });
    // The horizon asks for 3 candles but the fake sends one at most, so a shorter forecast is
    // accepted as it comes.
    auto got = fakes::run(fc::forecast(in, 3));
    // Compared as text, not as parsed JSON, which also fixes the order of the members and the form
    // of the numbers: 1.0 is written as 1.
    EXPECT_EQ(server.last().body, R"({"candles":[{"time":60,"open":1,"high":2,"low":0.5,"close":1.5,"volume":10},)"
                                  R"({"time":120,"open":1.5,"high":2.5,"low":1,"close":2,"volume":11}],"horizon":3})");
    if (i < 2) {
      ASSERT_TRUE(got.ok()) << i << got.message();
      ASSERT_EQ(got->size(), 1u);
      EXPECT_EQ((*got)[0], (Candle{180, 2, 3, 1, 2.5, 0}));
    } else if (i == 2) {
      ASSERT_TRUE(got.ok());
      EXPECT_TRUE(got->empty());
    } else {
      EXPECT_FALSE(got.ok()) << i;
    }
  }
  // The handler of the last row is still registered, so this call meets the 500 again and checks
  // that the status reaches the message.
  EXPECT_NE(fakes::run(fc::forecast(in, 3)).message().find("500"), std::string::npos);
}

TEST(BacktestAggregate, Folding) {
  using V = std::vector<Candle>;
  const double nan = std::nan("");
  V minutes;
  // 36000 is a multiple of 300, so the ten bars fill exactly two five-minute buckets. The first
  // holds bars 0 to 4: open 100, high 101 + 4 = 105, low 99, close 100.5 + 4 = 104.5, volume 5.
  for (int i = 0; i < 10; ++i) minutes.push_back({36000 + i * 60, 100.0 + i, 101.0 + i, 99.0 + i, 100.5 + i, 1});
  struct Row {
    const char* name;
    V in;
    std::uint32_t tf;
    V want;
  };
  // A timeframe of 0 or 1 returns the input untouched, even out of order. Otherwise bars are taken
  // in time order, and a duplicate time is folded in, not dropped: 0, 60, 60, 120 give open 1,
  // high 9, low 0, close 3, volume 4. Bucket starts round down, so -60 and -1 both belong to -300;
  // division that truncates toward zero would put them in the bucket at 0.
  const std::vector<Row> rows = {
      {"tf 1 unchanged", V{{5, 1, 1, 1, 1, 1}, {3, 2, 2, 2, 2, 2}}, 1, V{{5, 1, 1, 1, 1, 1}, {3, 2, 2, 2, 2, 2}}},
      {"tf 0 unchanged", V{{5, 1, 1, 1, 1, 1}}, 0, V{{5, 1, 1, 1, 1, 1}}},
      {"empty", V{}, 5, V{}},
      {"five minutes", minutes, 5, V{{36000, 100, 105, 99, 104.5, 5}, {36300, 105, 110, 104, 109.5, 5}}},
      {"unsorted and a duplicate",
       V{{120, 3, 3, 3, 3, 1}, {0, 1, 1, 1, 1, 1}, {60, 2, 2, 2, 2, 1}, {60, 9, 9, 0, 8, 1}}, 5, V{{0, 1, 9, 0, 3, 4}}},
      {"before 1970", V{{-60, 1, 2, 0, 1, 1}, {-1, 1, 3, 1, 2, 1}, {0, 5, 5, 5, 5, 1}}, 5,
       V{{-300, 1, 3, 0, 2, 2}, {0, 5, 5, 5, 5, 1}}},
  };
  for (const auto& r : rows) EXPECT_EQ(bt::aggregate(r.in, r.tf), r.want) << r.name;
  // A NaN on one side gives the other side's value.
  auto got = bt::aggregate(V{{0, 1, nan, 1, 1, 1}, {60, 1, 5, nan, 2, 1}}, 5);
  ASSERT_EQ(got.size(), 1u);
  // The NaN stands in the first bar for the high and in the second for the low, so both orders are
  // tried. A plain std::max or std::min keeps a NaN that is its first argument.
  EXPECT_EQ(got[0].high, 5);
  EXPECT_EQ(got[0].low, 1);
}

// The window ends "back" years before now and is "years" long, with a year counted as 365 days
// whatever the calendar says. For 2 and 2 it ends 730 days back and starts 1460 days back.
TEST(BacktestWindow, YearsAndBack) {
  using namespace std::chrono;
  const lode::UtcTime now = sys_days(year(2026) / 1 / 1);
  const auto day = hours(24);
  struct Row {
    std::uint32_t years, back;
    int start_days, end_days;  // days before now
  };
  // The length is held between 1 and 50 years, so 0 becomes 1 and 80 becomes 50. The shift is
  // capped at 50 as well: 1 and 120 give an end 50 years back and a start 51 years back.
  const Row rows[] = {
      {2, 0, 730, 0}, {2, 2, 1460, 730}, {0, 0, 365, 0}, {80, 0, 50 * 365, 0}, {1, 120, 51 * 365, 50 * 365}};
  for (const auto& r : rows) {
    auto w = bt::window(now, r.years, r.back);
    EXPECT_EQ(w.start, now - r.start_days * day) << r.years << "/" << r.back;
    EXPECT_EQ(w.end, now - r.end_days * day) << r.years << "/" << r.back;
  }
}

TEST_F(BacktestService, FetchesHistoryAndDollarAndSendsOneBody) {
  using namespace std::chrono;
  const lode::UtcTime now = sys_days(year(2026) / 3 / 1);
  // With the wall clock fixed, the start and end handed to the fetch can be compared exactly.
  lode::clock::testing::set_wall([now] { return now; });
  struct Call {
    std::string symbol;
    lode::UtcTime start, end;
  };
  std::vector<Call> calls;
  bool dollar_fails = false;
  bt::testing::set_fetch(
      [&](std::string s, lode::UtcTime a, lode::UtcTime b) -> lode::rt::awaitable<lode::Result<std::vector<Candle>>> {
        // The call is recorded before a failure is returned, so a failed dollar fetch still counts
        // towards the row's number of fetches.
        calls.push_back({s, a, b});
        if (s == "6E.v.0" && dollar_fails) co_return lode::err("no dollar");
        if (s == "BAD") co_return lode::err("DATABENTO_API_KEY not set");
        co_return std::vector<Candle>{{0, 1, 2, 0, 1, 3}, {60, 1, 4, 1, 2, 3}};
      });
  server.on("POST", "/backtest", [](const fakes::Req&) { return Resp::json({{"metrics", {{"trades", 2}}}}); });
  ::setenv("LODESTONE_BACKTEST_URL", (server.url() + "/").c_str(), 1);

  struct Row {
    Json params;
    bool fail_dollar;
    std::size_t fetches;
    bool dollar;
  };
  // Only a boolean false under "use_mom" skips the dollar fetch; a missing member, the string "no"
  // and null parameters all keep it. In the last row that fetch fails, yet the backtest still
  // runs, with an empty "dollar" list.
  const std::vector<Row> rows = {
      {Json::object(), false, 2, true}, {{{"use_mom", false}}, false, 1, false}, {{{"use_mom", "no"}}, false, 2, true},
      {nullptr, false, 2, true},        {{{"use_mom", true}}, true, 2, false},
  };
  for (const auto& r : rows) {
    calls.clear();
    dollar_fails = r.fail_dollar;
    auto got = fakes::run(bt::run_backtest("ES.v.0", 2, 1, 5, r.params));
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ((*got)["metrics"]["trades"], 2);
    ASSERT_EQ(calls.size(), r.fetches) << r.params.dump();
    EXPECT_EQ(calls[0].symbol, "ES.v.0");
    EXPECT_EQ(calls[0].end, now - hours(24 * 365));
    EXPECT_EQ(calls[0].start, now - hours(24 * 365 * 3));
    const Json body = server.last().json();
    EXPECT_EQ(server.last().path, "/backtest");
    // The two fetched minutes fold into one five-minute bar before they are sent: high is the
    // larger of 2 and 4, low the smaller of 0 and 1, close comes from the later bar, and volume is
    // 3 + 3.
    EXPECT_EQ(body["candles"], Json::parse(R"([{"time":0,"open":1,"high":4,"low":0,"close":2,"volume":6}])"));
    EXPECT_EQ(body["dollar"].size(), r.dollar ? 1u : 0u) << r.params.dump();
    // The parameters travel as given, including null and the odd string value.
    EXPECT_EQ(body["params"], r.params);
    EXPECT_EQ(body.begin().key(), "candles");
  }
  // A failing instrument fetch ends it before the service is asked.
  const std::size_t before = server.request_count();
  auto bad = fakes::run(bt::run_backtest("BAD", 1, 0, 1, Json::object()));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "DATABENTO_API_KEY not set");
  EXPECT_EQ(server.request_count(), before);
}

TEST(OllamaBase, FromTheChatUrl) {
  struct Row {
    const char* url;
    const char* want;
  };
  const Row rows[] = {
      {"http://localhost:11434/v1/chat/completions", "http://localhost:11434"},
      {"http://127.0.0.1:8767/v1/chat/completions", "http://127.0.0.1:8767"},
      {"https://user:pw@host:9/x?q=1#f", "https://user:pw@host:9"},
      {"http://host", "http://host"},
      {"localhost:11434/v1/chat/completions", "http://localhost:11434"},
      {"a://b://c/d", "a://b"},
  };
  for (const auto& r : rows) EXPECT_EQ(models::ollama_base_of(r.url), r.want) << r.url;
}

TEST_F(OllamaClient, AvailabilityAndPullAnswers) {
  server.on("GET", "/api/tags", [](const fakes::Req&) { return Resp::json({{"models", Json::array()}}); });
  // An empty model list is enough: being available means that the service answers, not that it has
  // a model.
  EXPECT_TRUE(fakes::run(models::ollama_available()));
  EXPECT_EQ(server.last().path, "/api/tags");
  struct Row {
    Resp answer;
    std::optional<std::string> error;  // none: success
  };
  // Only a string under "error" turns a 200 answer into a failure, so the number 5 and a bare
  // array pass. A body that is not JSON fails. With a 404 the message comes from the status, and
  // the body's own error text is not used.
  const std::vector<Row> rows = {
      {Resp::json({{"status", "success"}}), std::nullopt},
      {Resp::json({{"error", "pull model manifest: file does not exist"}}),
       "Ollama pull failed: pull model manifest: file does not exist"},
      {Resp::json({{"error", 5}}), std::nullopt},
      {Resp::json(Json::array({1})), std::nullopt},
      {Resp::text("nope"), "error decoding response body: not JSON"},
      {Resp::json({{"error", "not found"}}, 404), "HTTP status client error (404 Not Found)"},
  };
  for (const auto& r : rows) {
    server.on("POST", "/api/pull", [a = r.answer](const fakes::Req&) { return a; });
    auto got = fakes::run(models::ollama_pull(" m "));
    // The model name is sent as typed, spaces included, and streaming is off, so the outcome
    // arrives as a single JSON answer.
    EXPECT_EQ(server.last().body, R"({"model":" m ","stream":false})");
    if (r.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.message(), *r.error);
    } else {
      EXPECT_TRUE(got.ok()) << got.message();
    }
  }
  // With a model key set, the pull must still go out without an Authorization header.
  key("sk-secret");
  server.on("POST", "/api/pull", [](const fakes::Req&) { return Resp::json({{"status", "success"}}); });
  ASSERT_TRUE(fakes::run(models::ollama_pull("m")).ok());
  EXPECT_FALSE(server.last().has_header("Authorization"));
  server.on("GET", "/api/tags", [](const fakes::Req&) { return Resp::text("", 404); });
  EXPECT_FALSE(fakes::run(models::ollama_available()));
  url("http://127.0.0.1:1/v1/chat/completions");
  EXPECT_FALSE(fakes::run(models::ollama_available()));
}

TEST_F(ForecastService, TheModelKeyStaysHome) {
  // A key that could go to this machine never reaches the forecast or backtest services.
  key("sk-secret");
  kronos(server.url());
  ::setenv("LODESTONE_BACKTEST_URL", server.url().c_str(), 1);
  server.on("GET", "/health", [](const fakes::Req&) { return Resp::json({{"installed", true}}); });
  server.on("POST", "/forecast", [](const fakes::Req&) { return Resp::json({{"forecast", Json::array()}}); });
  server.on("POST", "/backtest", [](const fakes::Req&) { return Resp::json(Json::object()); });
  bt::testing::set_fetch(
      [](std::string, lode::UtcTime, lode::UtcTime) -> lode::rt::awaitable<lode::Result<std::vector<Candle>>> {
        co_return std::vector<Candle>{};
      });
  EXPECT_EQ(fakes::run(fc::probe()), "Connected — Kronos ready");
  ASSERT_TRUE(fakes::run(fc::forecast({}, 1)).ok());
  ASSERT_TRUE(fakes::run(bt::run_backtest("ES", 1, 0, 1, Json::object())).ok());
  for (const auto& r : server.requests()) EXPECT_FALSE(r.has_header("Authorization")) << r.path;
  // One request from each of the three calls. The count also keeps the header loop above from
  // passing over an empty list, and it shows that a backtest is sent even when the fetch returns
  // no candles.
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(ForecastService, QuietServicesAreWaitedForUpToTheirTimeOut) {
  // It needs a name: an unnamed temporary would be destroyed at the end of this statement, before
  // the calls below.
  ShortNoDataLimit quick;
  kronos(server.url());
  ::setenv("LODESTONE_BACKTEST_URL", server.url().c_str(), 1);
  // The pull finds its server through the chat address, from which the base is cut, so that
  // address has to point at the fake too.
  url(server.url("/v1/chat/completions"));
  // Each service says nothing until its answer is whole, longer than the no-data limit.
  server.on("POST", "/forecast", [](const fakes::Req&) {
    return Resp::json({{"forecast", Json::array()}}).after(kThinking);
  });
  server.on("POST", "/backtest", [](const fakes::Req&) { return Resp::json({{"metrics", 1}}).after(kThinking); });
  server.on("POST", "/api/pull", [](const fakes::Req&) {
    return Resp::json({{"status", "success"}}).after(kThinking);
  });
  bt::testing::set_fetch(
      [](std::string, lode::UtcTime, lode::UtcTime) -> lode::rt::awaitable<lode::Result<std::vector<Candle>>> {
        co_return std::vector<Candle>{};
      });
  auto f = fakes::run(fc::forecast({}, 1));
  EXPECT_TRUE(f.ok()) << f.message();
  auto b = fakes::run(bt::run_backtest("ES", 1, 0, 1, Json{{"use_mom", false}}));
  EXPECT_TRUE(b.ok()) << b.message();
  auto p = fakes::run(models::ollama_pull("m"));
  EXPECT_TRUE(p.ok()) << p.message();
}
