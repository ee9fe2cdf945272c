/*
 * Runs the keyword test over a table of headlines and names the headline whenever the answer
 * differs.
 */
#include "news/keyword.hpp"

#include <gtest/gtest.h>

TEST(Keyword, RelevanceTable) {
  struct Row {
    const char* headline;
    bool want;
  };
  // Words count whole: Warning and software both contain "war" without matching it, while the
  // hyphen in Anti-war sets the word free.
  const Row rows[] = {
      {"OPEC+ agrees to extend cuts", true},
      {"Gold and silver rally", true},
      {"Gold medal for local swimmer", false},
      {"Warning over software update", false},
      {"S&P 500 hits record", true},
      {"S&P downgrades a city", false},
      {"Tanker attacked in the strait", true},
      {"Nonfarm payrolls beat", true},
      {"", false},
      {"GOLD GOLD GOLD", false},  // one entry, however often
      {"Anti-war rally grows", true},
      {"\u00c9NERGIE et or: rally des m\u00e9taux", false},
      {"Powell speaks on FED", true},
  };
  for (const auto& r : rows) EXPECT_EQ(lode::news::keyword_relevant(r.headline), r.want) << r.headline;
}
