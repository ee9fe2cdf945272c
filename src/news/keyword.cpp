/*
 * Matches a lower-cased headline against two fixed term lists. One hit in the core list is enough;
 * otherwise two different terms of the wider list are needed, so that words with everyday
 * meanings, such as "strike" or "rally", do not count on their own.
 */
#include "news/keyword.hpp"

#include <string>

#include "core/text.hpp"
#include "news/events.hpp"

namespace lode::news {

namespace {

// A term here decides alone, so a word that is also common outside the markets belongs in
// kMarketTerms instead. Write terms in lower case, like the headline they are sought in.
constexpr std::string_view kCoreMarketTerms[] = {"oil",         "crude",
                                                 "opec",        "wti",
                                                 "brent crude", "petroleum",
                                                 "gasoline",    "refinery",
                                                 "natural gas", "lng",
                                                 "henry hub",   "uranium",
                                                 "fed",         "federal reserve",
                                                 "fomc",        "rate cut",
                                                 "rate hike",   "interest rate",
                                                 "inflation",   "cpi",
                                                 "gdp",         "nonfarm",
                                                 "payrolls",    "treasury yield",
                                                 "recession",   "ecb",
                                                 "nasdaq",      "s&p 500",
                                                 "dow jones",   "dxy",
                                                 "vix",         "bitcoin",
                                                 "ethereum",    "stablecoin"};

// keyword_relevant counts matching entries, so a term listed twice here would pass a headline by
// itself.
constexpr std::string_view kMarketTerms[] = {
    "oil",       "crude",     "opec",     "wti",        "brent crude",     "petroleum", "natural gas", "lng",
    "gasoline",  "barrel",    "refinery", "pipeline",   "energy",          "uranium",   "nuclear",     "gold",
    "silver",    "copper",    "platinum", "palladium",  "aluminum",        "nickel",    "zinc",        "metals",
    "mining",    "bullion",   "lme",      "fed",        "federal reserve", "fomc",      "powell",      "rate cut",
    "rate hike", "inflation", "cpi",      "gdp",        "payrolls",        "treasury",  "yield",       "bond",
    "dollar",    "dxy",       "forex",    "ecb",        "recession",       "s&p",       "nasdaq",      "dow",
    "stocks",    "futures",   "vix",      "volatility", "selloff",         "rally",     "earnings",    "sanction",
    "embargo",   "war",       "conflict", "strike",     "attack",          "missile",   "tanker",      "hormuz",
    "strait",    "blockade",  "tariff",   "export ban", "bitcoin",         "ethereum",  "crypto",      "stablecoin"};

// These counts must change with the lists. They also catch a lost comma, which would silently join
// two neighbouring literals into one term.
static_assert(std::size(kCoreMarketTerms) == 34);
static_assert(std::size(kMarketTerms) == 72);

}  // namespace

bool keyword_relevant(std::string_view headline) {
  const std::string lower = text::lower(headline);
  for (auto t : kCoreMarketTerms)
    if (has_term(lower, t)) return true;
  int found = 0;
  // The count rises once per matching entry, however often the word occurs. "Gold miners strike"
  // matches "gold" and "strike" and passes; "Umpire calls a strike" stops at one and fails.
  for (auto t : kMarketTerms)
    if (has_term(lower, t) && ++found == 2) return true;
  return false;
}

}  // namespace lode::news
