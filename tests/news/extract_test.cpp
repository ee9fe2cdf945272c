/*
 * Pins how a news title becomes an ordered list of tags. The lower layers come first: has_term
 * decides whether a term occurs in a text, country_of picks a country code, and themes_in lists
 * themes. The title table then runs extract, where symbols from the universe, themes, countries
 * and the feed's category meet in one result. The vectors are compared whole, so a change in tag
 * order fails as surely as a missing tag.
 */
#include "news/extract.hpp"

#include <gtest/gtest.h>

#include "news/events.hpp"

namespace news = lode::news;
using news::SymRef;
using Tags = std::vector<std::string>;

// A term without a blank must stand between boundaries: the hyphen in "anti-war", the apostrophe
// in "war's" and the plus in "opec+" count as such, a letter does not. Inflected forms therefore
// miss, as "sanction" does in "sanctions".
TEST(Extract, HasTermWordRule) {
  struct Row {
    const char* text;
    const char* term;
    bool want;
  };
  const Row rows[] = {
      {"anti-war protest", "war", true},
      {"war's end", "war", true},
      {"warning issued", "war", false},
      {"software update", "war", false},
      {"war", "war", true},
      {"awar war", "war", true},  // search resumes after a miss
      {"same-store sales fall", "same-store", true},
      {"sanctioned firms", "sanction", false},
      {"new sanctions", "sanction", false},
      {"chips acts", "chips act", true},  // a blank: plain substring
      {"caf\u00e9war", "war", true},      // a non-ASCII byte is a boundary
      {"opec+ deal", "opec", true},
      {"", "war", false},
  };
  for (const auto& r : rows) EXPECT_EQ(news::has_term(r.text, r.term), r.want) << r.text << " / " << r.term;
}

// Currency pairs name a country from either side, so "usdbrl" and "brleur" both give "br". A bare
// "peso" gives nothing, while "dinar" gives "xx", which is still a value and not nullopt.
TEST(Extract, CountryOfTable) {
  struct Row {
    const char* text;
    std::optional<std::string_view> want;
  };
  const Row rows[] = {
      {"brazil's central bank cuts rates", "br"},
      {"usdbrl jumps", "br"},
      {"brleur slides", "br"},
      {"fed holds rates as peso slides", std::nullopt},
      {"virus spreads in india", std::nullopt},  // "us " at the end of virus
      {"u.s. cpi rises", std::nullopt},
      {"dinar weakens", "xx"},
      {"south africa's rand", "za"},
      {"nothing listed here", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(news::country_of(r.text), r.want) << r.text;
}

TEST(Extract, TitleTable) {
  // The lower-case "aapl" entry repeats a symbol in another case; an Apple title must still yield
  // a single AAPL tag.
  const std::vector<SymRef> universe = {{"AAPL", "Apple Inc."},          {"F", "Ford Motor Company"},
                                        {"BAC", "Bank of America Corp"}, {"XOM", "Exxon Mobil"},
                                        {"JPM", "JPMorgan Chase & Co."}, {"aapl", "Apple duplicate"}};
  struct Row {
    const char* title;
    const char* category;
    bool direct;
    Tags want;
  };
  // "Ford" finds F by company name, but the lone letter F does not, and neither does "Mobil", the
  // second word of a name. A direct feed adds a tag from its category when the title gives none:
  // "Board meets on Tuesday" becomes fed-policy, yet Turkey in the title yields geo:tr instead.
  // The last row stops at eight tags: OPEC alone gives oil-supply two rows earlier, but here it
  // comes too late.
  const Row rows[] = {
      {"Apple unveils new chips", "markets", false, {"AAPL"}},
      {"Ford recalls trucks", "markets", false, {"F"}},
      {"F shares slide", "markets", false, {}},
      {"Bank of America raises dividend", "markets", false, {}},
      {"BAC beats on trading", "markets", false, {"BAC"}},
      {"Mobil stations close", "markets", false, {}},
      {"JPMorgan's outlook darkens", "markets", false, {"JPM"}},
      {"U.S. CPI rises more than expected", "macro", false, {"inflation"}},
      {"Brazil's central bank cuts rates", "macro", false, {"geo:br"}},
      {"USDBRL jumps", "markets", false, {"geo:br"}},
      {"Fed holds rates as peso slides", "monetary", false, {}},
      {"Virus spreads in India", "geopolitics", false, {}},
      {"Oil tanker attacked near Hormuz", "geopolitics", false, {"geopolitics"}},
      {"Board meets on Tuesday", "monetary", true, {"fed-policy"}},
      {"Board meets on Turkey", "monetary", true, {"geo:tr"}},
      {"Board meets", "geopolitics", true, {}},
      {"Bitcoin ETF sees inflows", "crypto", true, {"crypto"}},
      {"Same-store sales fall at retailer", "markets", false, {"retail-consumer"}},
      {"\u00c9NERGIE: OPEC cuts output", "energy", false, {"oil-supply"}},
      {"Apple: chipmaker AI chip tariff China supply chain Fed inflation GDP sanction OPEC LNG",
       "macro",
       true,
       {"AAPL", "semiconductors", "ai-datacenter", "tariffs", "china", "supply-chain", "inflation", "macro"}},
  };
  for (const auto& r : rows) EXPECT_EQ(news::extract(r.title, r.category, r.direct, universe), r.want) << r.title;
  EXPECT_TRUE(news::extract("Apple unveils", "markets", false, {}).empty());
}

// The second argument says whether a country was named. The same text gives two themes with false
// and none with true.
TEST(Extract, ThemesInDropsMacroAndFedWhenACountryIsNamed) {
  const char* text = "fomc and gdp news";
  EXPECT_EQ(news::themes_in(text, false), (std::vector<std::string_view>{"fed-policy", "macro"}));
  EXPECT_TRUE(news::themes_in(text, true).empty());
  EXPECT_EQ(news::THEME_VOCABULARY.size(), 23u);
}
