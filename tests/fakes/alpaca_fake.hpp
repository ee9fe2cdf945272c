#pragma once
// A fake of Alpaca's REST services: a paper-trading, a live-trading and a market-data
// server on 127.0.0.1. Each checks the APCA-API-KEY-ID / APCA-API-SECRET-KEY pair as
// Alpaca does (paper: PKTEST/paper-secret, live: AKTEST/live-secret, data: either);
// anything else gets 401 {"message":"request is not authorized"}.
//
//   fakes::AlpacaFake fake;
//   lode::net::endpoints().set("alpaca.paper", fake.paper_url());
//
// Canned answers: account ACTIVE, USD, equity "100250.5", cash "50000.25", buying_power
// "200500.5"; one position, AAPL qty "-12" short; open orders an AAPL limit and an MSFT
// notional order (qty null); POST /v2/orders echoes the order as "accepted" (403 wash
// trade for symbol WASH; a gateway's 502 HTML page for GW502, 500 with a proxy's plain
// text for GW500, 200 with an HTML page for GARBLED); DELETE /v2/positions/{symbol} of a
// held symbol answers the closing market order ("close-N", "accepted"), which
// GET /v2/orders/{id} then answers as it stands (404 "order not found for {id}" for an id
// it never made), and of a symbol not held 404 "position not found: {symbol}"; GET
// /v2/orders?status=all&after=T&symbols=S answers the open and closing orders (each with
// its created_at) created in or after T's second on S, oldest first; order
// DELETEs answer 200; snapshots of AAPL and PRE; three AAPL one-minute bars from
// 2024-03-06T14:30:00Z.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"
#include "fakes/ws_server.hpp"

namespace fakes {

class AlpacaFake {
 public:
  static constexpr const char* kPaperKey = "PKTEST";
  static constexpr const char* kPaperSecret = "paper-secret";
  static constexpr const char* kLiveKey = "AKTEST";
  static constexpr const char* kLiveSecret = "live-secret";

  struct Call {
    std::string server;  // "paper", "live" or "data"
    std::string method;
    std::string target;  // path and query as received
    std::string path;
    std::string body;
    bool auth_ok = false;
    std::string line;  // "fake_alpaca: paper POST /v2/orders body=... auth=ok"
  };

  AlpacaFake();
  ~AlpacaFake();
  std::string paper_url() const { return paper_.url(); }
  std::string live_url() const { return live_.url(); }
  std::string data_url() const { return data_.url(); }
  // The market-data stream (ws://, the client adds /v2/iex): checks the auth and subscribe
  // texts byte for byte; after the subscribe, one frame of five AAPL trades (p 10, 12, 9,
  // 11, 10.5; s 1 to 5; t 2024-03-01T14:30:05.100Z). A wrong auth text gets the 402 error
  // frame.
  std::string stream_url() const { return stream_.url(""); }
  // Sends [{"T":"error","code":402,"msg":"auth failed"}] on every open stream.
  void stream_error();
  // Sends one more trade on every open stream (p 10.25, s 2, t ...05.300Z): held until the
  // test asks, so that when it comes, by the process clock, is the test's to choose.
  void stream_last_trade();
  WsServer& stream() { return stream_; }

  std::vector<Call> calls() const;
  // Called with each log line as a request arrives (before it is answered).
  void on_line(std::function<void(const std::string&)> fn);
  // Answers POST /v2/orders only after this delay (the order is still recorded at once).
  void order_delay(Millis d);
  // Answers METHOD PATH (path without query) on every server with this, after the check; a
  // later answer for the same route replaces the earlier.
  void answer(const std::string& method, const std::string& path, Resp r);
  // What became of a closing order: Alpaca's status ("partially_filled", "filled",
  // "canceled", "rejected"...) and its filled quantity as Alpaca writes it ("1").
  void order_fate(const std::string& id, const std::string& status, const std::string& filled_qty);
  // The created_at of closing orders placed from now on ("2024-03-06T15:00:00.250000Z" at first).
  void close_time(std::string rfc3339);
  // How a close's answer is lost, the closing order placed all the same: the connection
  // dropped before the answer, or a 200 that names no order.
  enum class Lost { None, Dropped, Nameless };
  void lose_close_answers(Lost how);

 private:
  Resp serve(const std::string& server, const Req& r);

  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::function<void(const std::string&)> on_line_;
  Millis order_delay_{0};
  std::string close_time_ = "2024-03-06T15:00:00.250000Z";
  Lost lost_ = Lost::None;
  std::vector<std::pair<std::string, Resp>> overrides_;
  int next_order_ = 1;
  std::map<std::string, Json> orders_;  // the closing orders, by id
  HttpServer paper_;                    // last: stopped first, while the state above still exists
  HttpServer live_;
  HttpServer data_;
  WsServer stream_;
};

}  // namespace fakes
