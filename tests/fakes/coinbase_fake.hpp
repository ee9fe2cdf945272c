#pragma once
// A fake of the Coinbase brokerage REST API on 127.0.0.1, under "/api/v3/brokerage". Every
// request must carry "Authorization: Bearer cb-test-token" and the user agent
// "lodestone/0.2", else 401 {"error":"UNAUTHENTICATED","message":"Unauthorized"}.
//
//   fakes::CoinbaseFake fake;
//   lode::net::endpoints().set("coinbase", fake.url());
//   fake.script("GET", "/orders/historical/cb-1", {Resp::json(pending), Resp::json(filled)});
//
// Canned answers: accounts USD 10.5 and 4.5, BTC "0.25", USDC "100", ETH "abc"; one open
// good-till-cancelled order (cb-open-1, ETH-USD, SELL 1.5 at 3500.25); POST /orders
// {"success":true,"success_response":{"order_id":"cb-N"}} with N from 1, but {} for the
// product NOCONFIRM-USD and {"success":false,...} with the message "Insufficient balance in
// source account" for REFUSE-USD; GET /orders/historical/{id} FILLED with filled_size "0.5"
// and average_filled_price "65010.5"; batch_cancel of "x" {"results":[]}, of "gone" a
// failed result with failure_reason "UNKNOWN_CANCEL_ORDER", of any other id a success.
// Each request is logged as
//   fake_coinbase: METHOD PATH[?QUERY] body=BODY auth=ok|bad
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/http_server.hpp"

namespace fakes {

class CoinbaseFake {
 public:
  static constexpr const char* kToken = "cb-test-token";
  static constexpr const char* kApi = "/api/v3/brokerage";

  CoinbaseFake();
  // The host's base address; the API lives under kApi below it.
  std::string url() const { return http_.url(); }

  // Answers METHOD PATH (below kApi, query excluded) with these replies in turn, then
  // with the last one again; replaces any earlier script of that request.
  void script(std::string method, std::string path, std::vector<Resp> replies);
  void on_line(std::function<void(const std::string&)> fn);

  std::vector<Req> requests() const { return http_.requests(); }
  std::vector<std::string> lines() const;
  // Requests of this method whose path below kApi starts with the prefix.
  std::size_t count(const std::string& method, const std::string& prefix = "") const;

 private:
  Resp answer(const Req& r);

  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::deque<Resp>> scripts_;
  std::function<void(const std::string&)> on_line_;
  std::vector<std::string> lines_;
  int next_order_ = 1;
  HttpServer http_;  // last: stopped first, while the state above still exists
};

}  // namespace fakes
