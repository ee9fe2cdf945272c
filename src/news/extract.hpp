#pragma once
// The headline extractor: tickers of watched instruments, themes and one country tag,
// from the title alone, by fixed word tables.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lode::news {

// One instrument of the watch universe.
struct SymRef {
  std::string symbol;
  std::string name;
  bool operator==(const SymRef&) const = default;
};

inline constexpr std::size_t kMaxTags = 8;

inline constexpr std::array<std::string_view, 23> THEME_VOCABULARY = {
    "macro",          "fed-policy",        "inflation",     "geopolitics", "tariffs",         "export-controls",
    "supply-chain",   "oil-supply",        "natgas",        "metals",      "agriculture",     "crypto",
    "semiconductors", "ai-datacenter",     "software",      "banks",       "retail-consumer", "healthcare",
    "autos",          "aerospace-defense", "energy-majors", "china",       "earnings"};

// The two-letter code of the first listed country, central bank or currency the
// lower-case text names; none when it names the United States or nothing listed.
std::optional<std::string_view> country_of(std::string_view text);

// The themes whose keywords the lower-case text holds, in table order; "macro" and
// "fed-policy" left out when a country was named.
std::vector<std::string_view> themes_in(std::string_view text, bool named_country);

// The tags of one headline: tickers, themes, the country tag, the feed category's
// default theme (direct feeds only); no repeats, at most 8.
std::vector<std::string> extract(std::string_view title, std::string_view category, bool direct,
                                 const std::vector<SymRef>& universe);

}  // namespace lode::news
