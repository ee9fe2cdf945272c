#pragma once
// A fake of the Coinbase brokerage REST API on 127.0.0.1, under "/api/v3/brokerage". Every
// request must carry "Authorization: Bearer cb-test-token" and the user agent
// "lodestone/0.2", else 401 {"error":"UNAUTHENTICATED","message":"Unauthorized"}.
//
//   fakes::CoinbaseFake fake;
//   lode::net::endpoints().set("coinbase", fake.url());
//   fake.script("GET", "/orders/historical/cb-1", {Resp::json(pending), Resp::json(filled)});
//
// It keeps an order history as Coinbase does. POST /orders takes an order into it and answers
// {"success":true,"success_response":{"order_id":"cb-N",...}} with N from 1: a market order
// FILLED whole at average_filled_price "65010.5", a limit order OPEN; {} (taken, unconfirmed)
// for the product NOCONFIRM-USD; {"success":false,...} with the message "Insufficient balance
// in source account" (and nothing taken) for REFUSE-USD. The history starts with one open
// good-till-cancelled order (cb-open-1, ETH-USD, SELL 1.5 at 3500.25, created 2024-05-01).
//   GET /orders/historical/{id}    {"order":{...}}, or 404 NOT_FOUND for an id it does not hold
//   GET /orders/historical/batch   the history newest first (by created_time), filtered by
//       product_ids and order_status (each may repeat), start_date (created at or after) and
//       end_date (created before); `limit` orders a page (1000 when absent, at most 1000);
//       {"orders":[...],"sequence":"0","has_next":B,"cursor":C}, C passed back as `cursor`
//       for the next page ("" on the last); a malformed date, limit or cursor is a 400.
// Accounts: USD 10.5 and 4.5, BTC "0.25", USDC "100", ETH "abc". batch_cancel of "x"
// {"results":[]}, of "gone" a failed result with failure_reason "UNKNOWN_CANCEL_ORDER", of any
// other id a success. A scripted reply answers in place of all this (and takes nothing into
// the history). Each request is logged as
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

  // Puts an order into the history as Coinbase holds it: one placed elsewhere, or one whose
  // placement was answered with an error and that the history shows (late, if added later).
  // Missing keys take defaults: order_id "cb-N", created_time now, status "FILLED".
  void add_order(Json order);
  // The created_time text of a moment, as Coinbase writes it ("2026-12-16T10:00:00.000000Z").
  static std::string time_text(std::chrono::system_clock::time_point t);

  std::vector<Req> requests() const { return http_.requests(); }
  std::vector<std::string> lines() const;
  // Requests of this method whose path below kApi starts with the prefix.
  std::size_t count(const std::string& method, const std::string& prefix = "") const;

 private:
  Resp answer(const Req& r);
  Resp list(const Req& r) const;
  Resp place(const Req& r);
  void take(Json order);

  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::deque<Resp>> scripts_;
  std::function<void(const std::string&)> on_line_;
  std::vector<std::string> lines_;
  // The history in the order taken; listed newest first.
  std::vector<Json> orders_;
  int next_order_ = 1;
  HttpServer http_;  // last: stopped first, while the state above still exists
};

}  // namespace fakes
