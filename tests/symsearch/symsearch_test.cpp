// Symbol search: the quote filter, the answer's records, and the request against a fake
// finance search service.
#include <gtest/gtest.h>

#include "net/endpoints.hpp"
#include "cmd/row_lookup.hpp"
#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "symsearch/symsearch.hpp"

namespace ss = lode::symsearch;

namespace {

// Checks symbol search at three levels: the filter for a single quote, the parser of the service's
// answer, and the whole search_symbols command run against a fake HTTP server. The first two are
// tables over direct calls. The command tests share a fixture that points the "symsearch" endpoint
// at the fake; a test that expects a request registers the reply first, then reads the fake's
// request log to see what was sent.
constexpr const char* kPath = "/v1/finance/search";

// The endpoint setting outlives a single test, so TearDown overwrites it before the fake it points
// to is destroyed. GoogleTest builds a new fixture object per test, which is why request counts
// start from zero each time.
class SymSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { lode::net::endpoints().set("symsearch", fake.url()); }
  void TearDown() override { lode::net::endpoints().set("symsearch", ""); }

  // Passes the query as the command's single argument. byte_values is resized to one so that it
  // stays as long as values.
  lode::Result<lode::cmd::Json> call(std::string query) {
    lode::cmd::Args args;
    args.values.emplace_back(std::move(query));
    args.byte_values.resize(1);
    return fakes::run(testcmd::async_fn("search_symbols")(lode::cmd::Ctx{}, std::move(args)));
  }

  fakes::HttpServer fake;
};

}  // namespace

TEST(SymSearchAccept, QuoteTable) {
  using O = std::optional<std::string_view>;
  struct Row {
    const char* symbol;
    O type;
    O name;
    // nullopt means that the quote must be rejected.
    std::optional<ss::SymHit> want;
  };
  // Accepted symbols come back in upper case, with EQUITY renamed to Stock. BRK1 fails on its
  // digit and GOOGLX on its sixth letter, while VFIAX has plain letters and is turned away for its
  // type alone. Types are compared case-sensitively, so "etf" and "Equity" fail too.
  const Row rows[] = {
      {"spy", "ETF", "SPDR S&P 500", ss::SymHit{"SPY", "SPDR S&P 500", "ETF"}},
      {"AAPL", "EQUITY", "Apple Inc.", ss::SymHit{"AAPL", "Apple Inc.", "Stock"}},
      {"msft", "EQUITY", std::nullopt, ss::SymHit{"MSFT", "MSFT", "Stock"}},
      {"msft", "EQUITY", "", ss::SymHit{"MSFT", "MSFT", "Stock"}},  // empty name: the ticker
      {"F", "EQUITY", "Ford", ss::SymHit{"F", "Ford", "Stock"}},
      {"brk-b", "EQUITY", "Berkshire", std::nullopt},
      {"VOD.L", "EQUITY", "Vodafone", std::nullopt},
      {"^GSPC", "INDEX", "S&P 500", std::nullopt},
      {"ES=F", "FUTURE", "E-mini", std::nullopt},
      {"BRK1", "EQUITY", "x", std::nullopt},
      {"GOOGLX", "EQUITY", "six letters", std::nullopt},
      {"", "EQUITY", "no symbol", std::nullopt},
      {"spy", "etf", "lower-case type", std::nullopt},
      {"spy", "Equity", "mixed-case type", std::nullopt},
      {"VFIAX", "MUTUALFUND", "fund", std::nullopt},
      {"AAPL", std::nullopt, "no type", std::nullopt},
      {"\xc3\xa9T", "EQUITY", "non-ASCII", std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ss::accept_quote(r.symbol, r.type, r.name), r.want) << r.symbol << " / " << r.type.value_or("-");
  }
}

TEST(SymSearchRecords, AnswerTable) {
  struct Row {
    const char* body;
    // Counts parsed records, before the quote filter: an entry without a symbol still counts as
    // one.
    std::size_t quotes;  // when ok
    const char* error;   // substring of the error, nullptr when ok
  };
  // A missing "quotes" means an empty list, but an explicit null is an error. A quote may also be
  // an array, which needs exactly four values: symbol, two names, type. Repeated keys are refused
  // only for fields the parser knows, so the double "k" under "meta" and the double "quotes" under
  // "x" pass.
  const Row rows[] = {
      {R"({})", 0, nullptr},
      {R"({"count":0,"news":[]})", 0, nullptr},
      {R"({"quotes":[{"symbol":"A","quoteType":"EQUITY","exchange":"NYQ"}]})", 1, nullptr},
      {R"({"quotes":[{"shortname":"no symbol"}]})", 1, nullptr},
      {R"({"quotes":[["SPY","SPDR",null,"ETF"]]})", 1, nullptr},
      {R"({"quotes":[{"symbol":"A","meta":{"k":1,"k":2}}],"x":{"quotes":1,"quotes":2}})", 1, nullptr},
      {R"({"quotes":[],"quotes":[]})", 0, "duplicate field `quotes`"},
      {R"({"quotes":[{"symbol":"A","symbol":"B"}]})", 0, "duplicate field `symbol`"},
      {R"({"quotes":[{"symbol":"A","quoteType":"ETF","quoteType":"ETF"}]})", 0, "duplicate field `quoteType`"},
      {R"({"quotes":[["SPY","SPDR","ETF"]]})", 0, "invalid length 3"},
      {R"({"quotes":[{"symbol":7}]})", 0, "`symbol`"},
      {R"({"quotes":[{"symbol":"A","longname":false}]})", 0, "`longname`"},
      {R"({"quotes":null})", 0, "expected a sequence"},
      {R"({"quotes":["AAPL"]})", 0, "expected struct Quote"},
      {R"([])", 0, "expected struct SearchResp"},
      {"<html>busy</html>", 0, "error decoding response body"},
  };
  for (const auto& r : rows) {
    auto q = ss::parse_search(r.body);
    if (!r.error) {
      ASSERT_TRUE(q.ok()) << r.body << ": " << q.message();
      EXPECT_EQ(q->size(), r.quotes) << r.body;
    } else {
      ASSERT_FALSE(q.ok()) << r.body;
      EXPECT_NE(q.message().find(r.error), std::string::npos) << q.message();
      // rfind with position 0 can match only at the start, so this is a prefix test: shape errors
      // carry the same opening words as a body that is not JSON.
      EXPECT_EQ(q.message().rfind("error decoding response body", 0), 0u) << q.message();
    }
  }
}

TEST_F(SymSearchTest, SendsTheSearchAndKeepsPlainTickersInOrder) {
  // Four of the six quotes survive: brk-b falls to its dash and ^GSPC to its type. For aapl the
  // longname wins over the shortname. For qqq the longname is present but empty, and the result is
  // the ticker, not "Short".
  fake.on("GET", kPath, [](const fakes::Req&) {
    return fakes::Resp::json(
        {{"quotes",
          fakes::Json::array({
              {{"symbol", "brk-b"}, {"quoteType", "EQUITY"}, {"longname", "Berkshire"}},
              {{"symbol", "spy"}, {"quoteType", "ETF"}, {"shortname", "SPDR S&P 500"}},
              {{"symbol", "^GSPC"}, {"quoteType", "INDEX"}},
              {{"symbol", "aapl"}, {"quoteType", "EQUITY"}, {"shortname", "Apple"}, {"longname", "Apple Inc."}},
              {{"symbol", "qqq"}, {"quoteType", "ETF"}, {"shortname", "Short"}, {"longname", ""}},
              fakes::Json::array({"nvda", nullptr, nullptr, "EQUITY"}),
          })},
         {"news", fakes::Json::array()}});
  });
  auto res = call("  s&p 500\t");
  ASSERT_TRUE(res.ok()) << res.message();
  EXPECT_EQ(res->dump(), R"([{"symbol":"SPY","name":"SPDR S&P 500","kind":"ETF"},)"
                         R"({"symbol":"AAPL","name":"Apple Inc.","kind":"Stock"},)"
                         R"({"symbol":"QQQ","name":"QQQ","kind":"ETF"},)"
                         R"({"symbol":"NVDA","name":"NVDA","kind":"Stock"}])");

  // Asserted before last() is read, so that the request examined below is the one this call made.
  ASSERT_EQ(fake.request_count(), 1u);
  const fakes::Req req = fake.last();
  EXPECT_EQ(req.path, kPath);
  EXPECT_EQ(req.header("User-Agent"), "Mozilla/5.0 (lodestone)");
  const fakes::Pairs want = {
      {"q", "s&p 500"}, {"quotesCount", "12"}, {"newsCount", "0"}, {"listsCount", "0"}, {"enableFuzzyQuery", "false"}};
  EXPECT_EQ(req.params(), want);  // the query's "&" stays inside the q value
}

TEST_F(SymSearchTest, BlankQueryAnswersEmptyWithoutARequest) {
  // The em space is three bytes of UTF-8, so trimming ASCII blanks alone would leave a query that
  // is not empty.
  for (const char* q : {"", "   ", "\t\n", "\xe2\x80\x83"}) {  // the last is an em space
    auto res = call(q);
    ASSERT_TRUE(res.ok()) << res.message();
    EXPECT_EQ(res->dump(), "[]");
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(SymSearchTest, OverlongQueryIsRefusedWithoutARequest) {
  struct Row {
    std::string query;
    bool refused;
  };
  // The limit lies between 64 and 65 bytes. The second row is 69 bytes long as passed and still 65
  // once trimmed, so it is refused.
  const Row rows[] = {
      {std::string(65, 'a'), true},
      {"  " + std::string(65, 'a') + "  ", true},
      {std::string(64, 'a'), false},
      {"\t" + std::string(64, 'a') + "\n", false},  // measured after trimming
      {[] {                                         // 33 letters but 66 bytes: the limit counts bytes
         std::string s;
         for (int i = 0; i < 33; ++i) s += "\xc3\xa9";
         return s;
       }(),
       true},
  };
  fake.on("GET", kPath, [](const fakes::Req&) { return fakes::Resp::json({{"quotes", fakes::Json::array()}}); });
  std::size_t sent = 0;
  for (const auto& r : rows) {
    auto res = call(r.query);
    if (r.refused) {
      ASSERT_FALSE(res.ok()) << r.query;
      EXPECT_EQ(res.message(), "query too long");
    } else {
      ASSERT_TRUE(res.ok()) << res.message();
      ++sent;
    }
  }
  // Only the two accepted rows may have reached the fake; a refused query that was sent anyway
  // would raise the count.
  EXPECT_EQ(fake.request_count(), sent);
}

TEST_F(SymSearchTest, FailuresAreTheClientsText) {
  struct Row {
    fakes::Resp resp;
    const char* want;  // substring of the error; nullptr: success with an empty list
  };
  // The oversized body is one byte over the cap and all blanks, so it must fail on its size and
  // not as bad JSON. The CRYPTOCURRENCY quote is well formed but filtered out, which gives an
  // empty list and no error.
  const Row rows[] = {
      {fakes::Resp::text("slow down", 429), "429 Too Many Requests"},
      {fakes::Resp::text("oops", 503), "server error (503"},
      {fakes::Resp::text("not json"), "error decoding response body"},
      {fakes::Resp::text(std::string(ss::kMaxBodyBytes + 1, ' ')), "exceeds the limit"},
      {fakes::Resp::json({{"quotes", fakes::Json::array({{{"symbol", "X"}, {"quoteType", "CRYPTOCURRENCY"}}})}}),
       nullptr},
      {fakes::Resp::close(), ""},  // a dropped connection: libcurl's own description
  };
  for (const auto& r : rows) {
    fakes::Resp canned = r.resp;
    // Every row registers the same route again, and its expectation depends on the newest reply
    // being served. The reply is captured by value because the handler stays registered after this
    // loop turn has ended.
    fake.on("GET", kPath, [canned](const fakes::Req&) { return canned; });
    auto res = call("x");
    if (!r.want) {
      ASSERT_TRUE(res.ok()) << res.message();
      EXPECT_EQ(res->dump(), "[]");
      continue;
    }
    ASSERT_FALSE(res.ok()) << r.resp.status;
    // Needed for the dropped connection: its wanted text is "", which find() locates in any
    // message, even an empty one.
    EXPECT_FALSE(res.message().empty());
    EXPECT_NE(res.message().find(r.want), std::string::npos) << res.message();
  }
}
