#pragma once
// A fake R|Protocol gateway on 127.0.0.1 (plain ws://), for tests and as the program
// fake_rithmic. Each connection's plant comes from its RequestLogin; logins and system
// lists are answered as scripted; every message received is recorded decoded (password
// masked), with its arrival time, per connection.
//
//   fakes::RithmicFake gw;                      // user demo, password demo-pass
//   lode::net::endpoints().set("rithmic", gw.url());
//   gw.login_script({.heartbeat = std::nullopt});
//   ... rithmic_connect ...
//   gw.messages()[0].name == "RequestLogin"
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/ws_server.hpp"

namespace fakes {

struct RithmicLoginScript {
  enum class Mode { Answer, Silence, Close };
  Mode mode = Mode::Answer;
  std::vector<std::string> rp_code{"0"};  // for matching credentials while not throttled
  std::vector<std::string> user_msg;
  std::optional<double> heartbeat = 60.0;  // nullopt: the field is left out
  Millis delay{0};                         // before the answer (or the close)
  int flood = 0;                           // frames of other templates, a text frame among them, first
  Millis flood_gap{0};                     // between flood frames
  std::optional<std::string> ping_first;   // a ping with this payload before the answer
  std::string raw_reply;                   // when set: these bytes as the answer, unchecked
};

struct RithmicSystemsScript {
  enum class Mode { Answer, Silence, Close };
  Mode mode = Mode::Answer;
  std::optional<std::vector<std::string>> names;                                    // nullopt: the fake's own list
  std::optional<std::vector<std::string>> rp_code = std::vector<std::string>{"0"};  // nullopt: left out
  std::vector<std::int32_t> preface;                                                // frames of these templates first
};

// The ticker plant: after 100 and 117 on a connection, a stream of LastTrade (150),
// BestBidOffer (151) and DepthByOrder (160) around 5000.00 with a tick of 0.25: of every six
// messages four are depth, one a quote and one a trade.
struct RithmicTickerScript {
  int rate = 30;  // messages a second on each subscribed connection; 0: no stream
};

// The history plant: 202 is answered with one 203 per whole minute m, start <= m < finish
// (bar_type 2), or per weekday at 00:00 UTC (bar_type 3), echoing the request's user_msg,
// then a closing 203 without a bar, then silence.
struct RithmicHistoryScript {
  Millis gap{0};                      // before each bar: a slow trickle
  std::size_t bar_limit = 1'000'000;  // the first bars only
  bool echo_user_msg = true;          // false: replies carry no user_msg
  bool refuse = false;                // one 203 with rp_code ["7", "no data"] and no bars
  std::vector<std::string> extra;     // frames sent as they are after the bars
  // After the replay: 203s of the same request every talk_gap for talk_for (talking past
  // the client's deadline), marked from 946684800 (2000-01-01) on.
  Millis talk_for{0};
  Millis talk_gap{50};
  // After the replay (and any talk): a pause, then five more 203s of the request marked from
  // 946684800 on, as a gateway's late replies.
  bool leftovers = false;
  Millis leftovers_after{2000};
  // The leftovers kept back, whatever the pause, until send_leftovers().
  bool hold_leftovers = false;
};

// The order plant: 301 (firm DEMO-FCM, IB DEMO-IB), one 303 per account, 311 per route
// with a "DOWN" one and a terminator, 308 ignored; 312/314/316/328 answered, echoing the
// request's user_msg, by an intermediate reply (rq_handler_rp_code ["0"], the new basket
// ids) and a final one (rp_code ["0"]), with 351/352 notifications: market orders fill at
// 5000.25 at once (then a 450 on the PnL plant), limit and stop orders rest, and move or
// leave on 314/316. Basket ids count from 1001. 320 is answered, as the plant does, by a 351
// (is_snapshot, "open") per working order only, then a 321: a filled order is not named again.
// On the PnL plant 402 is answered by a 450 (is_snapshot) per symbol traded or held and a 403.
// Every 450 carries the day's fill_buy_qty and fill_sell_qty of its symbol and its own time
// (ssboe, usecs), and goes out after the order plant's notifications of the fill: the PnL
// plant makes its figures from the fills the order plant has told. Every notification of an
// order echoes the user_tag it was sent with (each leg's for a 328), the listing's too. Every
// plant answers a heartbeat (18) with a 19.
// Next::Cut: the order is taken (a market order fills), but the line goes down in the
// middle of the reply: half its frame, then every connection of the gateway drops, and
// nothing more about the order is sent.
struct RithmicOrderScript {
  enum class Next { Answer, Reject, Mute, Late, Drop, Cut };
  Next next = Next::Answer;  // for the next order request only
  Millis late{16'000};
  bool echo_user_msg = true;
  std::vector<std::string> accounts{"DEMO1"};
  bool routes_complete = true;  // the terminating 311
  Millis route_gap{0};
};

struct RithmicMessage {
  int conn = -1;
  std::string plant;  // gateway (before a login), ticker, order, history, pnl
  std::int32_t template_id = 0;
  std::string name;  // message name, "?" for a template the fake does not know
  std::string json;  // fields under their .proto names, compact; the password masked
  std::chrono::steady_clock::time_point at;
};

class RithmicFake {
 public:
  explicit RithmicFake(std::string user = "demo", std::string password = "demo-pass",
                       std::vector<std::string> systems = {"Rithmic Test", "Rithmic 01"});
  ~RithmicFake();
  RithmicFake(const RithmicFake&) = delete;
  RithmicFake& operator=(const RithmicFake&) = delete;

  std::string url() const;
  void login_script(RithmicLoginScript s);
  void systems_script(RithmicSystemsScript s);
  void ticker_script(RithmicTickerScript s);
  void history_script(RithmicHistoryScript s);
  void order_script(RithmicOrderScript s);
  // The next order request is refused, left unanswered, answered late or drops the line.
  void order_next(RithmicOrderScript::Next n);
  // Sends a frame on one connection (see messages()[i].conn).
  void push(int conn, WsFrame f);
  // Every late reply held back (hold_leftovers), each on its connection, now; how many.
  std::size_t send_leftovers();
  // The newest connection that logged into `plant` ("ticker", "history", ...), or -1.
  int conn_of(const std::string& plant) const;
  // Logins received for `plant`.
  int logins(const std::string& plant) const;
  // Refuses logins with rp_code ["13", "permission denied"] while on.
  void throttle(bool on);
  // Drops every connection without a close frame.
  void kill();
  // Called for every message received, on the server's thread.
  void on_message(std::function<void(const RithmicMessage&)> fn);

  std::vector<RithmicMessage> messages() const;
  std::vector<RithmicMessage> messages_of(int conn) const;
  bool wait_for_messages(std::size_t n, Millis timeout = Millis(60000)) const;
  // Gaps between the heartbeats (template 18) of one connection.
  std::vector<std::chrono::milliseconds> heartbeat_gaps(int conn) const;
  WsServer& server();

  struct State;

 private:
  std::shared_ptr<State> st_;
};

// A frame holding only a template id.
std::string rti_stub(std::int32_t template_id);

// One DepthByOrder entry, and a frame of such entries for `symbol`.
struct DepthEntry {
  std::string id;
  int update_type = 1;       // 1 new, 2 change, 3 delete
  int transaction_type = 1;  // 1 buy (bid), 2 sell (ask)
  double price = 0;
  int size = 0;
};
std::string depth_frame(const std::string& symbol, const std::vector<DepthEntry>& entries);
// A well-formed frame of template 160 whose depth_price has the wrong wire type: its
// template can be read, the message cannot be decoded.
std::string undecodable_depth_frame();

}  // namespace fakes
