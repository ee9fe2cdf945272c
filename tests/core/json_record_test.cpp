#include "core/json_record.hpp"

#include <gtest/gtest.h>

#include "core/decimal.hpp"

namespace {

using namespace lode;

TEST(JsonRecord, ParseIsStrict) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"object with blanks around", " \n{\"a\":1}\t ", true},
      {"array", "[1,2]", true},
      {"text after the value", "{\"a\":1} x", false},
      {"second value", "{}{}", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"empty", "", false},
      {"unterminated", "{\"a\":", false},
      {"repeated key still parses", "{\"a\":1,\"a\":2}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(jrec::parse(c.text).ok(), c.ok);
  }
}

TEST(JsonRecord, RepeatedKeyFailsOnlyThatRecord) {
  auto doc = jrec::parse(R"({"rows":[{"a":"x","a":"y"},{"a":"z"}],"top":1})");
  ASSERT_TRUE(doc.ok());
  EXPECT_FALSE(jrec::duplicate_key(*doc));
  constexpr std::string_view keys[] = {"a"};
  auto rows = jrec::list(*doc, "rows");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  auto first = jrec::Record::open(*(*rows)[0], keys, "Row");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.message(), "duplicate field `a` in Row");
  auto second = jrec::Record::open(*(*rows)[1], keys, "Row");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second->text(0), "z");
}

TEST(JsonRecord, FieldsHoldTheirTypes) {
  constexpr std::string_view keys[] = {"name", "size", "price", "flag"};
  struct Case {
    const char* what;
    std::string json;
    std::string name;  // "!" + error text when the read fails
    double size;
    std::optional<double> price;
  };
  const Case cases[] = {
      {"object", R"({"name":"a","size":2,"price":1.5})", "a", 2, 1.5},
      {"missing take defaults", R"({})", "", 0, std::nullopt},
      {"other keys ignored", R"({"x":null,"size":-3})", "", -3, std::nullopt},
      {"null price is none", R"({"price":null})", "", 0, std::nullopt},
      {"array form", R"(["b",4,2.5])", "b", 4, 2.5},
      {"short array form", R"(["b"])", "b", 0, std::nullopt},
      {"null text", R"({"name":null})", "!invalid type: null, expected a string at `name`", 0, {}},
      {"number as a string", R"({"size":"2"})", "!invalid type: string \"2\", expected a number at `size`", 0, {}},
      {"null number", R"({"size":null})", "!invalid type: null, expected a number at `size`", 0, {}},
      {"price as a string", R"({"price":"1"})", "!invalid type: string \"1\", expected a number at `price`", 0, {}},
      {"array too long", R"([1,2,3,4,5])", "!invalid length 5, expected Row with at most 4 elements", 0, {}},
      {"a string", R"("x")", "!invalid type: string \"x\", expected Row as a map or a sequence", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = jrec::parse(c.json);
    ASSERT_TRUE(doc.ok());
    auto rec = jrec::Record::open(*doc, keys, "Row");
    std::string got_err;
    if (!rec) {
      got_err = rec.message();
    } else {
      auto name = rec->text(0);
      auto size = rec->number(1);
      auto price = rec->opt_number(2);
      if (!name)
        got_err = name.message();
      else if (!size)
        got_err = size.message();
      else if (!price)
        got_err = price.message();
      else {
        EXPECT_EQ(c.name, *name);
        EXPECT_EQ(c.size, *size);
        EXPECT_EQ(c.price, *price);
      }
    }
    if (c.name.starts_with("!"))
      EXPECT_EQ(got_err, c.name.substr(1));
    else
      EXPECT_EQ(got_err, "");
  }
}

TEST(JsonRecord, ListMember) {
  auto doc = jrec::parse(R"({"a":[1,2],"n":null,"o":{}})");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(jrec::list(*doc, "a")->size(), 2u);
  EXPECT_EQ(jrec::list(*doc, "missing")->size(), 0u);
  EXPECT_EQ(jrec::list(*doc, "n").message(), "invalid type: null, expected a sequence at `n`");
  EXPECT_EQ(jrec::list(*doc, "o").message(), "invalid type: map, expected a sequence at `o`");
}

TEST(DecimalText, ShortestWithoutExponent) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {2.0, "2"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.0000001, "0.0000001"},
      {65000.5, "65000.5"},
      {-3.25, "-3.25"},
      {1e21, "1000000000000000000000"},
      {0.25, "0.25"},
      {100, "100"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(decimal_text(c.v), c.text) << c.v;
}

}  // namespace

namespace {

TEST(JsonRecordObject, RefusesOnlyRepeatsOfTheKeysItReads) {
  static constexpr std::string_view kKeys[] = {"a", "b"};
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":"1","b":"2"})", true},
      {R"({"x":1,"x":2,"a":"1","y":0,"y":1})", true},
      {R"({"x":1,"x":2,"a":"1","a":"2"})", false},
      {R"({"b":"1","b":"2"})", false},
      {R"(["1","2"])", false},
  };
  for (const auto& c : cases) {
    auto doc = lode::jrec::parse(c.text);
    ASSERT_TRUE(doc.ok()) << c.text;
    EXPECT_EQ(lode::jrec::Record::open_object(*doc, kKeys, "R").ok(), c.ok) << c.text;
    // The plain reader still refuses every repeat.
    if (std::string_view(c.text).find("\"x\":2") != std::string_view::npos) {
      EXPECT_FALSE(lode::jrec::Record::open(*doc, kKeys, "R").ok());
    }
  }
}

}  // namespace
