#pragma once
// Every Kraken address the module uses, by its name in the endpoint registry
// (net/endpoints.hpp). Tests and lodestone-cli point a name at a local fake with
// net::endpoints().set(name, url); release builds never change them.
//
//   kraken.futures_live   https://futures.kraken.com        Futures REST, live accounts
//   kraken.futures_demo   https://demo-futures.kraken.com   Futures REST, demo accounts
//   kraken.spot           https://api.kraken.com            spot public REST (daily bars)
//
// The Futures REST addresses are scheme and host only: the client adds "/derivatives".
// The charts API (one-minute candles) lives on the live Futures host.
#include <string>

namespace lode::kraken::endpoints {

inline constexpr const char* kFuturesLive = "kraken.futures_live";
inline constexpr const char* kFuturesDemo = "kraken.futures_demo";
inline constexpr const char* kSpot = "kraken.spot";

// The Futures REST host of one environment, without a trailing slash.
std::string futures_rest(bool demo);
// The live Futures host, where the charts API answers.
std::string charts();
std::string spot();

}  // namespace lode::kraken::endpoints
