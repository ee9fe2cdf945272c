#pragma once
// Every Kraken address the module uses, by its name in the endpoint registry
// (net/endpoints.hpp). Tests and lodestone-cli point a name at a local fake with
// net::endpoints().set(name, url); release builds never change them.
//
//   kraken.futures_live   https://futures.kraken.com        Futures REST, live accounts
//   kraken.futures_demo   https://demo-futures.kraken.com   Futures REST, demo accounts
//   kraken.spot           https://api.kraken.com            spot public REST (daily bars)
//   kraken.spot_ws        wss://ws.kraken.com               spot WebSocket API v2 (the client adds "/v2")
//   kraken.futures_ws     wss://futures.kraken.com          Futures book feed (the client adds "/ws/v1")
//
// The Futures REST addresses are scheme and host only: the client adds "/derivatives".
// The charts API (one-minute candles) lives on the live Futures host.
#include <string>

namespace lode::kraken::endpoints {

inline constexpr const char* kFuturesLive = "kraken.futures_live";
inline constexpr const char* kFuturesDemo = "kraken.futures_demo";
inline constexpr const char* kSpot = "kraken.spot";
inline constexpr const char* kSpotWs = "kraken.spot_ws";
inline constexpr const char* kFuturesWs = "kraken.futures_ws";

// The Futures REST host of one environment, without a trailing slash.
std::string futures_rest(bool demo);
// The live Futures host, where the charts API answers.
std::string charts();
std::string spot();
// The WebSocket bases, without a trailing slash; plain ws:// only to this machine.
std::string spot_ws();
std::string futures_ws();

}  // namespace lode::kraken::endpoints
