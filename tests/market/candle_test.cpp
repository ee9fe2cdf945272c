// The bar records' JSON in both directions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "market/candle.hpp"

using lode::market::Candle;
using lode::market::candles_from_bytes;
using lode::market::candles_from_json;
using lode::market::DeltaBar;
using lode::market::Json;
using lode::market::to_json;

// Holds the bar writers and readers to exact text. Two writers are covered: to_json builds a Json
// value, and json_text goes straight to a string. Of the two readers, candles_from_json takes an
// already parsed value and candles_from_bytes takes the raw response. One table feeds the same
// inputs to both readers, so a row states where their errors agree and where they part. The tests
// share no state and can run in any order.
TEST(Candle, WritesSixKeysInOrderAndNonFiniteAsNull) {
  const Candle c{120, 1.5, 2, 1, 1.75, 10};
  EXPECT_EQ(to_json(c).dump(), R"({"time":120,"open":1.5,"high":2.0,"low":1.0,"close":1.75,"volume":10.0})");
  Candle nan = c;
  nan.close = std::nan("");
  nan.volume = std::numeric_limits<double>::infinity();
  // Null is a one-way form: the readers refuse null where they expect an f64, so a bar written
  // with a non-finite number does not read back.
  EXPECT_EQ(to_json(nan).dump(), R"({"time":120,"open":1.5,"high":2.0,"low":1.0,"close":null,"volume":null})");
  EXPECT_EQ(to_json(std::vector<Candle>{}).dump(), "[]");
  EXPECT_EQ(to_json(std::vector<DeltaBar>{{60, -3.5}}).dump(), R"([{"time":60,"delta":-3.5}])");
  // Written values read back to the same bar.
  auto back = candles_from_json(to_json(std::vector<Candle>{c, {-5, 0.1, 1e300, -2, 3, 0}}));
  // ASSERT rather than EXPECT, because the lines below reach into the result and need it to hold a
  // list.
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(back->at(0), c);
  EXPECT_EQ(back->at(1).high, 1e300);
}

TEST(Candle, ReadsBothFormsAndRefusesWithTheReadersTexts) {
  const Candle want{120, 1.5, 2, 1, 1.75, 10};
  struct Case {
    const char* json;
    const char* from_json;   // error from a parsed argument ("" = reads)
    const char* from_bytes;  // error from response bytes ("" = reads)
  } cases[] = {
      {R"([{"time":120,"open":1.5,"high":2,"low":1,"close":1.75,"volume":10}])", "", ""},
      {R"([[120,1.5,2,1,1.75,10]])", "", ""},
      {R"([{"volume":10,"symbol":"ES","close":1.75,"low":1,"high":2,"open":1.5,"time":120}])", "", ""},
      {R"([[120,1.5,2,1,1.75,10],{"time":120,"open":1.5,"high":2,"low":1,"close":1.75,"volume":10}])", "", ""},
      {R"([{"time":120,"open":1.5,"high":2,"low":1,"close":1.75}])", "missing field `volume`",
       "missing field `volume`"},
      {R"([{"open":1.5}])", "missing field `time`", "missing field `time`"},
      {R"([[120,1.5,2,1,1.75]])", "invalid length 5, expected struct Candle with 6 elements",
       "invalid length 5, expected struct Candle with 6 elements"},
      {R"([[]])", "invalid length 0, expected struct Candle with 6 elements",
       "invalid length 0, expected struct Candle with 6 elements"},
      {R"([[120,1.5,2,1,1.75,10,7]])", "invalid length 7, expected fewer elements in array", "trailing characters"},
      {R"([[120.0,1.5,2,1,1.75,10]])", "invalid type: floating point `120.0`, expected i64",
       "invalid type: floating point `120.0`, expected i64"},
      {R"([[18446744073709551615,1.5,2,1,1.75,10]])", "invalid value: integer `18446744073709551615`, expected i64",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"([[120,null,2,1,1.75,10]])", "invalid type: null, expected f64", "invalid type: null, expected f64"},
      {R"([[120,"1",2,1,1.75,10]])", "invalid type: string \"1\", expected f64",
       "invalid type: string \"1\", expected f64"},
      {R"(["x"])", "invalid type: string \"x\", expected struct Candle",
       "invalid type: string \"x\", expected struct Candle"},
      {R"([null])", "invalid type: null, expected struct Candle", "invalid type: null, expected struct Candle"},
      {R"({"time":1})", "invalid type: map, expected a sequence", "invalid type: map, expected a sequence"},
      {R"([{"time":120,"time":120,"open":1.5,"high":2,"low":1,"close":1.75,"volume":10}])", "",
       "duplicate field `time`"},
      {R"([{"time":120,"open":1.5,"high":2,"low":1,"close":1.75,"volume":10,"x":{"a":1,"a":2},"x":0}])", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Parsing first costs this reader some detail. A repeated `time` has already been merged by
    // the time it looks, so that row reads here and fails from bytes. It can also count the whole
    // array, hence "invalid length 7", where the byte reader takes six elements and meets an
    // unexpected seventh.
    auto parsed = candles_from_json(Json::parse(c.json));
    if (*c.from_json == '\0') {
      ASSERT_TRUE(parsed.ok()) << parsed.message();
      // Rows that read share one expected bar, so a new readable row must describe this same bar
      // in each of its elements.
      for (const auto& bar : *parsed) EXPECT_EQ(bar, want);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.message(), c.from_json);
    }
    auto raw = candles_from_bytes(c.json);
    if (*c.from_bytes == '\0') {
      ASSERT_TRUE(raw.ok()) << raw.message();
      for (const auto& bar : *raw) EXPECT_EQ(bar, want);
    } else {
      ASSERT_FALSE(raw.ok());
      EXPECT_EQ(raw.message(), c.from_bytes);
    }
  }
}

TEST(Candle, TheFirstFailingElementDecidesInDocumentOrder) {
  // The first element lacks `open` and the second repeats `time`. Reporting the missing field
  // shows that duplicates are not searched for across the whole text beforehand.
  auto r = candles_from_bytes(R"([{"time":1},{"time":1,"time":2,"open":1,"high":1,"low":1,"close":1,"volume":1}])");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "missing field `open`");
  // The second element both repeats `open` and lacks `time`. The repeat wins, since it is met
  // while keys are still being read, before absence can be known.
  auto d = candles_from_bytes(R"([[1,1,1,1,1,1],{"open":1,"open":1},{"time":1}])");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.message(), "duplicate field `open`");
}

TEST(Candle, DirectTextIsTheSameAnswerInShortestNumbers) {
  std::vector<Candle> list = {{120, 1.5, 2, 1, 1.75, 10}, {-7, 0.1, 1e300, -2.5e-7, std::nan(""), 5012.25}};
  EXPECT_EQ(lode::market::json_text({}), "[]");
  const std::string text = lode::market::json_text(list);
  // Cuts the text after the first closing brace, which keeps the opening bracket and the first
  // bar. Whole numbers appear as 2 and 10 here, where to_json dumps 2.0 and 10.0.
  EXPECT_EQ(text.substr(0, text.find('}') + 1),
            R"([{"time":120,"open":1.5,"high":2,"low":1,"close":1.75,"volume":10})");
  // Compared as values because the spellings differ. NaN equals nothing, so the second bar's close
  // matches only if both sides hold a real null.
  EXPECT_EQ(Json::parse(text), to_json(list));
}
