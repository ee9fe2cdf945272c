#pragma once
// Every outside service's base addresses, by name: the one place a test (or the headless
// driver) points a service at a local fake.
//
// Each module registers its own defaults where it uses them:
//
//   const net::Endpoint kAggs{"polygon", "https://api.polygon.io"};
//   ... net::get(kAggs.url() + "/v2/aggs/ticker/...")
//
// and tests override by name:
//
//   lode::net::endpoints().set("databento.historical", fake.url());
//   lode::net::endpoints().set("databento.historical", "");  // the service's own again
//   lode::net::endpoints().reset();                           // every override removed
//
// Names and their defaults:
//   databento.historical   https://hist.databento.com
//   databento.live         glbx-mdp3.lsg.databento.com:13000 (HOST:PORT, raw TCP gateway)
//   polygon                https://api.polygon.io
//   alpaca.data            https://data.alpaca.markets
//   alpaca.paper           https://paper-api.alpaca.markets  (trading REST, paper accounts)
//   alpaca.live            https://api.alpaca.markets        (trading REST, live accounts)
//   alpaca.stream          wss://stream.data.alpaca.markets  (market-data WebSocket)
//   kraken.futures_live    https://futures.kraken.com     (Futures REST, live accounts; charts)
//   kraken.futures_demo    https://demo-futures.kraken.com (Futures REST, demo accounts)
//   kraken.spot            https://api.kraken.com         (spot public REST: daily bars)
//   coinbase               https://api.coinbase.com       (brokerage REST; the client adds /api/v3/brokerage)
//   kraken.spot_ws         wss://ws.kraken.com            (spot WebSocket API v2; the client adds /v2)
//   kraken.futures_ws      wss://futures.kraken.com       (Futures book feed; the client adds /ws/v1)
//   calendar               https://nfs.faireconomy.media
//   symsearch              https://query2.finance.yahoo.com
//   flights.adsb_lol       https://api.adsb.lol/v2        (the first aircraft feed)
//   flights.airplanes_live https://api.airplanes.live/v2  (asked when the first has nothing)
//   signin                 https://signin.lodestone.app           (the sign-in service)
//   signin.fallback        https://signin-fallback.lodestone.app  (asked when the first is unreachable)
//   relay                  https://relay.lodestone.app            (the paper relay)
//   relay.fallback         https://relay-fallback.lodestone.app   (asked when the first fails)
//   nws                    https://api.weather.gov  (severe-weather alerts)
//   hub                    https://huggingface.co   (the model hub's search and catalogue)
//   llama.release          https://github.com       (llama-server release downloads)
//   news                   "" (each feed's own host); a fake serves the news search at
//                          FAKE/rss/search and https://HOST/PATH at FAKE/feeds/HOST/PATH
//   rithmic                wss://HOST:443 (HOST: the build setting LODESTONE_RITHMIC_GATEWAY_HOST; empty: unset)
//   tastytrade             https://api.tastyworks.com             (the broker's production API)
//   tastytrade.sandbox     https://api.cert.tastyworks.com        (its certification API, LODESTONE_TT_SANDBOX=1)
//
// Nothing here reads the environment: a release build's addresses change only through
// set(), which only tests and lodestone-cli's fake-endpoint flags call.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lode::net {

class EndpointRegistry {
 public:
  // Registers `name` with its default address; a second registration keeps the first.
  void add(std::string_view name, std::string_view default_url);
  // The address of `name`: its override when one is set, else its default ("" for a
  // name nobody registered).
  std::string get(std::string_view name) const;
  // Whether a test has pointed `name` elsewhere.
  bool overridden(std::string_view name) const;
  // Test-only: points `name` at `url`; "" puts back the default. False, and nothing
  // changed, for a name nobody registered.
  bool set(std::string_view name, std::string url);
  // Test-only: every override removed.
  void reset();
  // Every registered name, sorted.
  std::vector<std::string> names() const;

 private:
  struct Slot {
    std::string default_url;
    std::optional<std::string> override_url;
  };
  mutable std::mutex mu_;
  std::map<std::string, Slot, std::less<>> slots_;
};

// The process's registry.
EndpointRegistry& endpoints();

// One registered address: constructing it (a namespace-scope constant of the module)
// registers the default before main runs.
class Endpoint {
 public:
  Endpoint(std::string_view name, std::string_view default_url);
  std::string url() const { return endpoints().get(name_); }
  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

}  // namespace lode::net
