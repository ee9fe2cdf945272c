/*
 * Looks up Alpaca's four base addresses by name and hands them out in a form that a path can be
 * appended to.
 */
#include "alpaca/endpoints.hpp"

#include "net/endpoints.hpp"

namespace lode::alpaca::endpoints {

namespace {

const net::Endpoint kPaperHost{kPaper, "https://paper-api.alpaca.markets"};
const net::Endpoint kLiveHost{kLive, "https://api.alpaca.markets"};
const net::Endpoint kDataHost{kData, "https://data.alpaca.markets"};
const net::Endpoint kStreamHost{kStream, "wss://stream.data.alpaca.markets"};

// Callers append paths that begin with a slash, so one left here would give "//v2".
std::string bare(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::string trading(bool paper) { return bare(paper ? kPaperHost.url() : kLiveHost.url()); }
std::string data() { return bare(kDataHost.url()); }
std::string stream() { return bare(kStreamHost.url()); }

}  // namespace lode::alpaca::endpoints
