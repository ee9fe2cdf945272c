/*
 * Gives the Kraken clients their base addresses: each named endpoint carries a default, and the
 * accessors read its current URL on every call.
 */
#include "kraken/endpoints.hpp"

#include "net/endpoints.hpp"

namespace lode::kraken::endpoints {

namespace {

const net::Endpoint kLive{kFuturesLive, "https://futures.kraken.com"};
const net::Endpoint kDemo{kFuturesDemo, "https://demo-futures.kraken.com"};
const net::Endpoint kSpotHost{kSpot, "https://api.kraken.com"};
const net::Endpoint kSpotWsHost{kSpotWs, "wss://ws.kraken.com"};
const net::Endpoint kFuturesWsHost{kFuturesWs, "wss://futures.kraken.com"};

std::string bare(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::string futures_rest(bool demo) { return bare(demo ? kDemo.url() : kLive.url()); }
std::string charts() { return futures_rest(false); }
std::string spot() { return bare(kSpotHost.url()); }
std::string spot_ws() { return bare(kSpotWsHost.url()); }
std::string futures_ws() { return bare(kFuturesWsHost.url()); }

}  // namespace lode::kraken::endpoints
