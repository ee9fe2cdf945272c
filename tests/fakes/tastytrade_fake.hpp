#pragma once
// A fake of the tastytrade REST API on 127.0.0.1 with fixed data:
//   accounts 5WT00001 then 5WT00002; balances as text and numbers; positions /ESZ5 short 1,
//   AAPL long 10 and one SPY equity option; live orders (id 9007199254740993, an OCO pair
//   of complex order 42, a Filled row); futures ES (/ESH6 listed first, /ESZ5 the active
//   month), ZM (/ZMZ5), 6E (/6EH6) and SR3 (/SR3H6), other roots none; crypto BTC/USD (tick "0.01") and ETH/USD
//   (tick 0); the SPY nested option chain with awkward rows.
// Orders are answered 201 with the order as recorded (id from 500 up, "Received", each leg
// with its remaining quantity and fills, received-at the time it came), which GET
// /accounts/{acct}/orders/{id} answers as it stands and the day's orders list after the
// fixed ones; cancels and reads of unknown ids 404 with /error/message; a request
// without a bearer token 401.
//
//   fakes::TastytradeFake fake;
//   lode::net::endpoints().set("tastytrade", fake.url());
//   fake.override("GET", "/accounts/5WT00001/balances", fakes::Resp::json({}));
//   fake.order_delay(std::chrono::seconds(3));
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/http_server.hpp"

namespace fakes {

class TastytradeFake {
 public:
  TastytradeFake();
  std::string url() const { return http_.url(); }
  HttpServer& http() { return http_; }

  // Answers METHOD PATH (path as sent, query excluded) with this reply instead.
  void override(std::string method, std::string path, Resp r);
  void clear_overrides();
  // The positions list's rows.
  void positions(Json items);
  // The streaming token and DXLink URL /api-quote-tokens answers (a fixed pair by default).
  void quote_token(std::function<std::pair<std::string, std::string>()> source);
  // Order and complex-order POSTs answered only after this delay.
  void order_delay(Millis d);
  // What became of a single order: tastytrade's status ("Live", "Filled", "Cancelled",
  // "Rejected"...) and how much of it has filled.
  void order_fate(std::uint64_t id, const std::string& status, double filled);
  // Order POSTs from now on are recorded as usual but answered without the order: the
  // connection dropped (Dropped) or a 200 naming none (Nameless).
  enum class Lost { None, Dropped, Nameless };
  void lose_order_answers(Lost how);
  // The received-at stamp of the orders that come from now on ("2025-12-01T15:00:00.250+00:00"),
  // instead of the time they come.
  void receive_time(std::string stamp);

  std::vector<Req> requests() const { return http_.requests(); }
  // Requests of this method whose path starts with the prefix.
  std::size_t count(const std::string& method, const std::string& prefix = "") const;
  std::vector<Req> posts() const;

  static Json default_positions();

 private:
  Resp answer(const Req& r);

  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Resp> overrides_;
  Json positions_;
  Millis order_delay_{0};
  std::function<std::pair<std::string, std::string>()> quote_source_;
  std::uint64_t next_id_ = 500;
  std::map<std::string, Json> orders_;  // single orders, by id
  std::vector<std::string> received_;   // their ids, in the order they came
  std::string receive_time_;
  Lost lost_ = Lost::None;
  HttpServer http_;  // last: stopped first, while the state above still exists
};

}  // namespace fakes
