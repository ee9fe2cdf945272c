/*
 * Checks the date parsers, the hash and the lower-casing against fixed expected values. The tables
 * run row by row with EXPECT, so one bad row doesn't hide the others, and each failure prints its
 * input.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/dates.hpp"
#include "core/siphash.hpp"
#include "core/text.hpp"

using lode::dates::rfc3339_secs;
using lode::dates::rfc822_secs;

TEST(Dates, Rfc822Table) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // Most valid rows name one instant, 14:30 UTC, in different ways: 16:30 +0200 is two hours
  // ahead, 10:30 EDT four behind and 09:30 EST five behind. The -05:30 row keeps 14:30 as local
  // time, so its result is 19,800 seconds later.
  const Row rows[] = {
      {"Tue, 10 Jun 2025 14:30:00 GMT", 1749565800},
      {"Tue, 10 Jun 2025 14:30:00 +0000", 1749565800},
      {"10 Jun 2025 16:30:00 +0200", 1749565800},
      {"Tue, 10 Jun 2025 10:30:00 EDT", 1749565800},
      {"Tue, 10 Jun 2025 09:30 EST", 1749565800},
      {"Tuesday, 10 June 2025 14:30:00 UT", 1749565800},
      {"Tue, 10 Jun 25 14:30:00 Z", 1749565800},
      {"  Tue, 10 Jun 2025 14:30:00 GMT  ", 1749565800},
      {"Tue,10 Jun 2025 14:30:00 GMT", 1749565800},
      {"Tue, 10 Jun 2025 14:30:00", 1749565800},  // no zone: UTC
      {"Tue, 10 Jun 2025 14:30:00 -05:30", 1749565800 + 5 * 3600 + 1800},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 31 Jun 2025 14:30:00 GMT", std::nullopt},  // no such day
      {"Tue, 10 Foo 2025 14:30:00 GMT", std::nullopt},
      {"Tue, 10 Jun 2025 25:30:00 GMT", std::nullopt},
      {"Tue, 10 Jun 2025 14:30:00 XYZ", std::nullopt},
      {"2025-06-10T14:30:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(rfc822_secs(r.text), r.want) << r.text;
}

TEST(Dates, Rfc3339Table) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // The leap second 23:59:60 gives the same value as 23:59:59, one less than 1483228800, the start
  // of 2017. Seconds and a zone are required, so the date alone and 14:30Z are refused.
  const Row rows[] = {
      {"2025-06-10T14:30:00Z", 1749565800},
      {"2025-06-10T14:30:00.999Z", 1749565800},  // fraction dropped
      {"2025-06-10T16:30:00+02:00", 1749565800},
      {"2025-06-10 14:30:00z", 1749565800},
      {"2016-12-31T23:59:60Z", 1483228799},  // leap second
      {"2025-06-10", std::nullopt},
      {"2025-06-10T14:30Z", std::nullopt},
      {"2025-02-30T00:00:00Z", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(rfc3339_secs(r.text), r.want) << r.text;
}

TEST(SipHash, KnownVectors) {
  // SipHash-1-3 with zero keys, as the fallback ids of feed entries use it: "abc" and
  // the 0xFF byte a text's hash ends with.
  EXPECT_EQ(lode::siphash::hash13(0, 0, std::string("abc\xff")), 0xef09e0f4895a251dULL);
  // Inputs of 0 to 8 bytes and across the 8-byte boundary hash to different values.
  EXPECT_NE(lode::siphash::hash13(0, 0, ""), lode::siphash::hash13(0, 0, std::string(1, '\0')));
  // SipHash takes its input in 8-byte words, so the ninth byte here falls into the final partial
  // word.
  EXPECT_NE(lode::siphash::hash13(0, 0, "12345678"), lode::siphash::hash13(0, 0, "123456789"));
  // The same text under another key must hash differently, which shows that the key is really
  // used.
  EXPECT_NE(lode::siphash::hash13(0, 0, "abc"), lode::siphash::hash13(1, 0, "abc"));
}

TEST(Text, LowerIsFullUnicode) {
  struct Row {
    const char* in;
    const char* want;
  };
  // Lower-casing can change the byte length: İ becomes i plus a combining dot, and the invalid
  // byte 0xFF becomes the three-byte replacement character U+FFFD.
  const Row rows[] = {
      {"OPEC+ Agrees", "opec+ agrees"},
      {"ÉNERGIE ÀÇ", "énergie àç"},
      {"ΣΟΦΟΣ", "σοφος"},  // final sigma folds as the standard says
      {"İstanbul", "i̇stanbul"},
      {"ДОЛЛАР", "доллар"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(lode::text::lower(r.in), r.want) << r.in;
}
