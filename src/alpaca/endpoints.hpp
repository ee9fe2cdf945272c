#pragma once
// Every Alpaca address the module uses, by its name in the endpoint registry
// (net/endpoints.hpp). Tests and lodestone-cli point a name at a local fake with
// net::endpoints().set(name, url); release builds never change them.
//
//   alpaca.paper   https://paper-api.alpaca.markets   trading REST, paper accounts
//   alpaca.live    https://api.alpaca.markets         trading REST, live accounts
//   alpaca.data    https://data.alpaca.markets        market-data REST, both modes
//   alpaca.stream  wss://stream.data.alpaca.markets   market-data WebSocket (the client adds /v2/iex)
//
// Each is scheme and host only; the client adds the path.
#include <string>

namespace lode::alpaca::endpoints {

inline constexpr const char* kPaper = "alpaca.paper";
inline constexpr const char* kLive = "alpaca.live";
inline constexpr const char* kData = "alpaca.data";
inline constexpr const char* kStream = "alpaca.stream";

// The trading host of one mode, without a trailing slash.
std::string trading(bool paper);
std::string data();
std::string stream();

}  // namespace lode::alpaca::endpoints
