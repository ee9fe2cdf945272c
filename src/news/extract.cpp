/*
 * Tags a headline by looking up its lower-cased title in fixed word tables. extract adds tags in a
 * set order: tickers from the caller's universe, themes, the country, then the default theme of
 * the category. The country is worked out before the themes because naming one suppresses "macro"
 * and "fed-policy". The matching goes through has_term, which does not fold case, so table entries
 * must be lower case. The order also sets priority, since the list is cut from its end.
 */
#include "news/extract.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/text.hpp"
#include "news/events.hpp"

namespace lode::news {

namespace {

using Words = std::initializer_list<std::string_view>;

// Words is a std::initializer_list, which only points at its elements. In the constant tables
// those live as long as the table; a Theme filled from a braced list inside a function must not
// outlive that function.
struct Theme {
  std::string_view name;
  Words keywords;
};

// The surname of the Federal Reserve's chair.
constexpr std::string_view kFedChair = "powell";

// Row order is the order of the theme tags, so it affects which ones survive the cut in extract.
// An entry with a blank also matches inside longer text, so "rate cut" finds "rate cuts"; an entry
// without one must stand as a whole word. The names are the same set as THEME_VOCABULARY, so a new
// row needs an entry there too, and "macro" and "fed-policy" are also compared by name further
// down.
const Theme kThemeKeywords[] = {
    {"semiconductors",
     {"semiconductor", "chipmaker", "chip maker", "foundry", "wafer", "lithography", "nanometer", "chip production",
      "chip sales", "chip export", "chips act"}},
    {"ai-datacenter",
     {"artificial intelligence", "data center", "datacenter", "hyperscaler", "ai chip", "ai demand", "ai spending",
      "ai capex", "inference", "large language model"}},
    {"export-controls",
     {"export control", "export ban", "export restriction", "entity list", "chip ban", "technology transfer"}},
    {"tariffs", {"tariff", "trade war", "import duty", "import levy", "trade deal", "trade talks"}},
    {"china", {"china", "chinese", "beijing"}},
    {"supply-chain",
     {"supply chain", "shipping rate", "freight", "port congestion", "logistics", "shortage", "bottleneck"}},
    {"fed-policy",
     {"federal reserve", "fomc", kFedChair, "rate cut", "rate hike", "interest rate", "monetary policy", "basis point",
      "central bank"}},
    {"inflation", {"inflation", "consumer price", "producer price", "cpi", "ppi", "disinflation", "cost of living"}},
    {"macro",
     {"gdp", "nonfarm", "payrolls", "unemployment", "jobs report", "recession", "jobless claims", "retail sales"}},
    {"geopolitics",
     {"sanction", "embargo", "air strike", "airstrike", "missile", "invasion", "blockade", "hormuz", "ceasefire",
      "military"}},
    {"oil-supply",
     {"opec", "crude", "wti", "brent", "barrel of oil", "refinery", "oil output", "oil production", "petroleum",
      "gasoline", "diesel", "fuel supply", "oil price", "oil market"}},
    {"natgas", {"natural gas", "lng", "henry hub", "liquefied natural"}},
    {"metals", {"bullion", "gold price", "silver price", "copper price", "platinum", "palladium", "smelter"}},
    {"agriculture", {"soybean", "wheat crop", "corn crop", "harvest", "grain export", "livestock"}},
    {"crypto", {"bitcoin", "ethereum", "stablecoin", "blockchain", "crypto"}},
    {"earnings",
     {"earnings", "quarterly results", "beats estimates", "misses estimates", "profit forecast", "raises guidance",
      "cuts guidance", "guidance for the", "revenue growth", "per share"}},
    {"banks", {"lender", "deposits", "loan growth", "net interest margin", "bank earnings"}},
    {"software", {"cloud revenue", "software", "saas", "subscription growth"}},
    {"autos", {"automaker", "electric vehicle", "vehicle sales", "car sales", "auto production"}},
    {"healthcare", {"fda approval", "clinical trial", "drugmaker", "pharmaceutical", "vaccine"}},
    {"aerospace-defense", {"defense contract", "fighter jet", "aerospace", "defense spending"}},
    {"energy-majors", {"exxon", "chevron", "shell plc", "bp plc", "totalenergies"}},
    {"retail-consumer", {"same-store", "consumer spending", "holiday sales", "retailer"}},
};

// "us " holds a blank, so it is a substring test: word endings such as "virus " count.
constexpr std::string_view kUsMarkers[] = {"fed", "federal reserve", "fomc", kFedChair, "treasury", "u.s.", "us "};

// Joined to three-letter aliases in country_of to recognise currency pairs written as one word.
constexpr std::string_view kMajorCurrencies[] = {"usd", "eur", "gbp", "jpy"};

struct Country {
  std::string_view code;
  Words aliases;
};

// The first row with a match wins, wherever the word stands in the title: "mexico and brazil"
// gives "br", because that row comes first.
const Country kCountryAliases[] = {
    {"br", {"brazil", "brazilian", "brasilia", "brl"}},
    {"tr", {"turkey", "turkish", "lira"}},
    {"in", {"india", "indian", "rbi", "rupee", "inr"}},
    {"mx", {"mexico", "mexican", "banxico", "peso", "mxn"}},
    {"id", {"indonesia", "rupiah", "idr"}},
    {"ng", {"nigeria", "naira", "ngn"}},
    {"ar", {"argentina", "ars"}},
    {"cl", {"chile", "clp"}},
    {"co", {"colombia", "cop"}},
    {"pe", {"peru"}},
    {"eg", {"egypt", "egp"}},
    {"pk", {"pakistan", "pkr"}},
    {"vn", {"vietnam", "vnd", "dong"}},
    {"ph", {"philippines", "php"}},
    {"th", {"thailand", "baht", "thb"}},
    {"my", {"malaysia", "ringgit", "myr"}},
    {"gh", {"ghana", "cedi", "ghs"}},
    {"ke", {"kenya"}},
    {"za", {"south africa", "rand", "zar"}},
    {"hu", {"hungary", "forint", "huf"}},
    {"pl", {"poland", "zloty", "pln"}},
    {"cz", {"czech", "koruna", "czk"}},
    {"ro", {"romania"}},
    {"ua", {"ukraine", "hryvnia", "uah"}},
    {"kz", {"kazakhstan", "tenge", "kzt"}},
    {"il", {"shekel", "ils"}},
    {"kr", {"krw"}},
    {"ru", {"ruble", "rouble", "rub"}},
    {"se", {"sek"}},
    {"no", {"nok"}},
    {"dk", {"dkk"}},
    {"sg", {"sgd"}},
    {"hk", {"hkd"}},
    {"tw", {"twd"}},
    {"xx", {"dinar", "dirham", "riyal"}},
    {"bd", {"taka"}},
};

// Words that many company names share. If "holdings" could decide, any title with that word would
// tag every instrument whose name offers it first.
constexpr std::string_view kNameSuffixWords[] = {
    "inc",          "corp",       "corporation",   "company", "companies",  "holdings",    "holding",  "group",
    "technologies", "technology", "international", "systems", "industries", "enterprises", "partners", "capital",
    "financial",    "the",        "and",           "plc",     "ltd",        "limited",     "class",    "common",
    "stock",        "shares",     "trust",         "fund",    "etf",        "index",       "adr",      "nv",
    "sa",           "ag"};

// Ordinary headline words that also occur in names. Without "energy" here, a name beginning with
// it would put its ticker on headlines about energy in general.
constexpr std::string_view kGenericNameWords[] = {
    "bank",    "general", "american", "america", "united",  "national", "global",  "first",  "energy",     "oil",
    "gas",     "gold",    "silver",   "health",  "home",    "world",    "star",    "city",   "state",      "north",
    "south",   "east",    "west",     "new",     "real",    "best",     "prime",   "core",   "next",       "open",
    "blue",    "green",   "public",   "central", "federal", "standard", "premier", "select", "advanced",   "micro",
    "digital", "data",    "cloud",    "power",   "water",   "air",      "sun",     "moon",   "peak",       "summit",
    "apex",    "mini",    "emini",    "natural", "index",   "average",  "futures", "spot",   "continuous", "month"};

// Exact comparison, so both the table and the word must be lower case.
template <class R>
bool listed(const R& table, std::string_view w) {
  return std::find(std::begin(table), std::end(table), w) != std::end(table);
}

// The names must match those in kThemeKeywords, or the repeat check in extract would let a second
// spelling through. Any other category has no default.
std::optional<std::string_view> default_theme(std::string_view category) {
  if (category == "macro") return "macro";
  if (category == "monetary") return "fed-policy";
  if (category == "metals") return "metals";
  if (category == "crypto") return "crypto";
  if (category == "supply") return "supply-chain";
  return std::nullopt;
}

bool alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Changes only a to z, so digits, dots and bytes of non-ASCII letters in a symbol stay as they
// are.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The first word of a lower-case name that can identify it: four characters or more,
// neither a legal-form nor a generic word.
std::optional<std::string_view> deciding_word(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && !alnum(static_cast<unsigned char>(name[i]))) ++i;
    const std::size_t start = i;
    while (i < name.size() && alnum(static_cast<unsigned char>(name[i]))) ++i;
    // May be empty when the name ends in punctuation; the length test below rejects that too. "the
    // copper trust" gives "copper", since "the" is too short, while "first national holdings"
    // gives nothing, as all three words are listed.
    const std::string_view w = name.substr(start, i - start);
    if (w.size() < 4 || listed(kNameSuffixWords, w) || listed(kGenericNameWords, w)) continue;
    // A view into the caller's name, valid only while that string lives.
    return w;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> country_of(std::string_view text) {
  // Tested before any country, so a title naming both the United States and a listed country gets
  // no country at all.
  for (auto m : kUsMarkers)
    if (has_term(text, m)) return std::nullopt;
  std::string joined;
  for (const Country& c : kCountryAliases) {
    for (std::string_view alias : c.aliases) {
      if (has_term(text, alias)) return c.code;
      // Length is the only sign of a currency code here, so "rbi" is paired as well.
      if (alias.size() != 3) continue;
      for (auto cur : kMajorCurrencies) {
        // "usdbrl" is one word, in which "brl" alone fails the boundary test, so the pair is
        // looked up whole and in both orders. "usd/brl" needs no joining, as the slash already
        // bounds "brl".
        joined.assign(cur).append(alias);
        if (has_term(text, joined)) return c.code;
        joined.assign(alias).append(cur);
        if (has_term(text, joined)) return c.code;
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> themes_in(std::string_view text, bool named_country) {
  std::vector<std::string_view> out;
  for (const Theme& t : kThemeKeywords) {
    // Keywords such as "interest rate" fit any central bank: "brazil interest rate rises" should
    // carry geo:br, not "fed-policy".
    if (named_country && (t.name == "macro" || t.name == "fed-policy")) continue;
    for (std::string_view k : t.keywords)
      if (has_term(text, k)) {
        out.push_back(t.name);
        // One keyword is enough, and stopping here keeps the theme from being listed twice.
        break;
      }
  }
  return out;
}

std::vector<std::string> extract(std::string_view title, std::string_view category, bool direct,
                                 const std::vector<SymRef>& universe) {
  const std::string lower = text::lower(title);
  std::vector<std::string> tags;
  auto has = [&](std::string_view t) { return std::find(tags.begin(), tags.end(), t) != tags.end(); };
  for (const SymRef& ref : universe) {
    std::string up = upper_ascii(ref.symbol);
    // Symbols that differ only in case share one tag.
    if (has(up)) continue;
    // Symbols under three bytes are not looked for in the title, because in lower case they read
    // as ordinary words: "ON" would match "oil on hold". Such an instrument can still be found by
    // its name.
    if (ref.symbol.size() >= 3 && has_term(lower, text::lower(ref.symbol))) {
      tags.push_back(std::move(up));
      // up has been moved from, so the name test below must not run for this entry.
      continue;
    }
    // Kept in a local because deciding_word returns a view into it.
    const std::string name = text::lower(ref.name);
    if (auto w = deciding_word(name); w && has_term(lower, *w)) tags.push_back(std::move(up));
  }
  const auto country = country_of(lower);
  const bool named = country.has_value();
  for (std::string_view t : themes_in(lower, named))
    if (!has(t)) tags.emplace_back(t);
  if (country) {
    std::string geo = "geo:" + std::string(*country);
    if (!has(geo)) tags.push_back(std::move(geo));
  }
  if (direct) {
    // The default theme does not pass through themes_in, so the country rule is repeated here;
    // otherwise a "monetary" feed would tag a title about Mexico with "fed-policy".
    if (auto d = default_theme(category); d && !has(*d) && !(named && (*d == "macro" || *d == "fed-policy")))
      tags.emplace_back(*d);
  }
  // Cuts from the end, so tickers outlast themes: with six tickers, two themes and a country, the
  // country tag is dropped.
  if (tags.size() > kMaxTags) tags.resize(kMaxTags);
  return tags;
}

}  // namespace lode::news
