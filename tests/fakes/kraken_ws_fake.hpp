#pragma once
// A fake of Kraken's two book WebSockets on 127.0.0.1:
//  - spot API v2: checks the book and trade subscriptions byte for byte; for any pair sends
//    a 30-level snapshot (BTC/USD near 65000, ETH/USD near 3200, SHIB/USD near 0.00001234
//    with 8 decimals, others near 150) with
//    Kraken's checksum, then an update with its checksum every 50 ms and a trade every
//    200 ms, numbers written with fixed decimals as Kraken writes them (65000.1, 0.50000000),
//    and a heartbeat every second;
//  - Futures book feed v1: checks the subscription; "book_snapshot", then "book" changes;
//    like Kraken, drops a connection whose client has sent no ping for 60 s (settable).
//
//   fakes::KrakenWsFake fake;
//   lode::net::endpoints().set("kraken.spot_ws", fake.spot_url());
//   lode::net::endpoints().set("kraken.futures_ws", fake.futures_url());
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fakes/ws_server.hpp"

namespace fakes {

class KrakenWsFake {
 public:
  KrakenWsFake();
  ~KrakenWsFake();
  KrakenWsFake(const KrakenWsFake&) = delete;
  KrakenWsFake& operator=(const KrakenWsFake&) = delete;

  std::string spot_url() const;     // ws://127.0.0.1:PORT (the client adds /v2)
  std::string futures_url() const;  // ws://127.0.0.1:PORT (the client adds /ws/v1)

  // The next spot update of every open connection carries a wrong checksum.
  void corrupt();
  // How long a Futures connection may go without a ping from its client before it is dropped.
  void ping_limit(std::chrono::milliseconds limit);
  // Ends every connection of both servers without a close frame.
  void drop();
  // Spot connections accepted so far, and subscriptions refused for a wrong text.
  std::size_t spot_connections() const;
  std::size_t refused() const;
  WsServer& spot() { return spot_; }
  WsServer& futures() { return futures_; }

  // The checksum text rule, computed independently of the client.
  static std::uint32_t checksum(const std::vector<std::pair<std::string, std::string>>& asks,
                                const std::vector<std::pair<std::string, std::string>>& bids);

  struct FakeBook {
    std::string symbol;
    int decimals = 2;
    std::map<long long, long long> bids, asks;  // price in units of the last decimal -> qty in 1e-8
    std::mt19937 rng{7};
    bool corrupt_next = false;
    long long seq = 0;
  };

 private:
  void tick_loop();
  std::vector<WsFrame> on_spot(int conn, const WsFrame& f);
  std::vector<WsFrame> on_futures(int conn, const WsFrame& f);

  mutable std::mutex mu_;
  std::map<int, FakeBook> spot_books_;      // by connection
  std::map<int, std::string> spot_trades_;  // connection -> pair
  std::map<int, FakeBook> futures_books_;   // by connection
  struct PingSeen {
    std::size_t count = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::map<int, PingSeen> futures_pings_;  // by connection
  std::chrono::milliseconds ping_limit_{60'000};
  std::size_t refused_ = 0;
  std::atomic<bool> stop_{false};
  WsServer spot_;
  WsServer futures_;
  std::thread ticker_;  // last: started once everything above exists
};

}  // namespace fakes
