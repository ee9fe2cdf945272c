#include <gtest/gtest.h>

#include <sstream>

#include "core/strict_json.hpp"

namespace sj = lode::sjson;

TEST(StrictJson, ParseTable) {
  struct Row {
    const char* text;
    const char* error;  // "" when it parses
  };
  const Row rows[] = {
      {R"({"a":1,"b":2})", ""},
      {"  [1, 2]  ", ""},
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"([{"x":1},{"y":1,"y":2}])", "duplicate field `y`"},
      {R"({"skip":1,"skip":2,"a":1})", ""},  // not a field: repeats allowed
      {"[1,]", "expected value"},
      {"[1] x", "expected value"},
      {"", "expected value"},
      {R"({"a":{"a":1,"a":2}})", ""},  // only the root's and root array's keys are fields here
      {R"({"q":[{"a":1},{"a":1,"a":2}]})", ""},
  };
  auto fields = [](const sj::Path& path, std::string_view k) {
    return k != "skip" && (path.empty() || path == sj::Path{"[]"} || k != "a");
  };
  for (const auto& r : rows) {
    auto v = sj::parse(r.text, fields);
    if (*r.error == 0) {
      EXPECT_TRUE(v.ok()) << r.text << ": " << (v ? "" : v.message());
    } else {
      ASSERT_FALSE(v.ok()) << r.text;
      EXPECT_EQ(v.message(), r.error) << r.text;
    }
  }
}

TEST(StrictJson, FieldReads) {
  auto v = sj::parse(R"({"s":"x","i":5,"f":1.5,"n":null,"big":18446744073709551615})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(sj::required(*v, "missing").message(), "missing field `missing`");
  EXPECT_EQ(*sj::text(v->at("s")), "x");
  EXPECT_EQ(sj::text(v->at("i")).message(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(*sj::int64(v->at("i")), 5);
  EXPECT_EQ(sj::int64(v->at("f")).message(), "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(sj::int64(v->at("big")).message(), "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(sj::optional(*v, "n"), nullptr);
  EXPECT_EQ(sj::optional(*v, "absent"), nullptr);
  EXPECT_NE(sj::optional(*v, "s"), nullptr);
}

TEST(StrictJson, PathsNameTheWayToEachObject) {
  std::vector<std::pair<sj::Path, std::string>> met;
  auto v = sj::parse(R"({"top":1,"results":[{"t":1},[{"deep":2}]],"obj":{"in":{"x":3}}})",
                     [&](const sj::Path& p, std::string_view k) {
                       met.emplace_back(p, std::string(k));
                       return false;
                     });
  ASSERT_TRUE(v.ok());
  const std::vector<std::pair<sj::Path, std::string>> want = {
      {{}, "top"}, {{}, "results"}, {{"results", "[]"}, "t"}, {{"results", "[]", "[]"}, "deep"},
      {{}, "obj"}, {{"obj"}, "in"}, {{"obj", "in"}, "x"},
  };
  EXPECT_EQ(met, want);
}

TEST(StrictJson, ElementsComeOneByOneWithTheChecksOfAWholeRead) {
  struct Row {
    const char* text;
    std::vector<std::string> handed;  // each element's compact text, in order
    const char* error;                // "" when it reads
  };
  const std::vector<Row> rows = {
      {"[]", {}, ""},
      {R"( [{"a":1,"n":{"b":[1,{"c":2}]}}, 5, "s", [1,[2]], null] )",
       {R"({"a":1,"n":{"b":[1,{"c":2}]}})", "5", "\"s\"", "[1,[2]]", "null"},
       ""},
      // The first refusal is the answer; later elements are read but not handed over.
      {R"([{"a":1},{"bad":1},{"a":2}])", {R"({"a":1})", R"({"bad":1})"}, "refused"},
      // Broken text wins over a repeated field, which wins over a refusal met before it.
      {R"([{"bad":1},{"a":1,"a":2}])", {R"({"bad":1})"}, "duplicate field `a`"},
      {R"([{"a":1,"a":2},{"bad":1}])", {}, "duplicate field `a`"},
      {R"([{"bad":1},{"a":1,"a":2},)", {R"({"bad":1})"}, "expected value"},
      {R"([{"a":1}] x)", {R"({"a":1})"}, "expected value"},
      {"", {}, "expected value"},
      {R"({"a":[{"a":1}]})", {}, "invalid type: map, expected a sequence"},
      {"7", {}, "invalid type: integer `7`, expected a sequence"},
  };
  auto fields = [](const sj::Path& path, std::string_view) { return path == sj::Path{"[]"}; };
  for (const auto& r : rows) {
    std::vector<std::string> handed;
    auto each = [&](const sj::Json& v) -> lode::Status {
      handed.push_back(v.dump());
      if (v.is_object() && v.contains("bad")) return lode::err("refused");
      return {};
    };
    auto s = sj::parse_elements(std::string_view(r.text), fields, each);
    if (*r.error == 0) {
      EXPECT_TRUE(s.ok()) << r.text << ": " << (s ? "" : s.message());
    } else {
      ASSERT_FALSE(s.ok()) << r.text;
      EXPECT_EQ(s.message(), r.error) << r.text;
    }
    EXPECT_EQ(handed, r.handed) << r.text;
    // Read from a stream, the same.
    handed.clear();
    std::istringstream in(r.text);
    auto from_stream = sj::parse_elements(in, fields, each);
    EXPECT_EQ(from_stream.ok(), s.ok()) << r.text;
    if (!s.ok() && !from_stream.ok()) EXPECT_EQ(from_stream.message(), s.message()) << r.text;
    EXPECT_EQ(handed, r.handed) << r.text;
  }
}
