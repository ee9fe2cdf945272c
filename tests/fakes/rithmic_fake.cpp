/*
 * Plays the server side of a Rithmic session over one websocket server. Each binary frame is
 * identified by its template id, decoded into its protobuf type and routed to an answer function;
 * the message is then logged, waiters are woken and the test's hook runs before the reply frames
 * are returned. A separate thread pushes generated market frames to subscribed connections. Both
 * paths, and the scripting methods a test calls, meet in one State whose changing parts are
 * guarded by a single mutex. Order requests change the working orders and positions, and their
 * position updates go to a connection that has sent a PnL login.
 */
#include "fakes/rithmic_fake.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <google/protobuf/util/json_util.h>

#include "rithmic/rti.hpp"

namespace fakes {

namespace rti = lode::rithmic::rti;
namespace gp = google::protobuf;

namespace {

// The ticker plant's market for one subscribed connection: resting orders near 5000.00,
// changed by a fixed pseudo-random sequence.
struct Market {
  std::string symbol;
  // The xorshift state in roll(). It must not be zero, because shifts and xors of zero stay zero.
  // The fixed seed gives each connection the same sequence.
  std::uint64_t rng = 88172645463325252ull;
  std::uint64_t next_id = 1'700'000'000'000ull;
  struct Order {
    int side;
    double price;
    int size;
  };
  // Resting orders by exchange order id. The map's fixed ordering makes the pick by position in
  // depth() repeatable.
  std::map<std::string, Order> live;
  std::uint64_t n = 0;

  std::uint64_t roll() {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
  }
  // Best price on a side (1 is bid, otherwise ask) and the total size resting there. An empty side
  // gives the starting price with size 0.
  std::pair<double, int> best(int side) const {
    double p = side == 1 ? 5000.00 : 5000.25;
    // Lets the first order found replace the starting price even when it is worse. With one bid at
    // 4999.50, the result is 4999.50 and not the starting 5000.00.
    bool any = false;
    for (const auto& [id, o] : live)
      if (o.side == side && (!any || (side == 1 ? o.price > p : o.price < p))) {
        p = o.price;
        any = true;
      }
    int size = 0;
    // Exact comparison of doubles works here: p is a copy of a stored price, and the prices are
    // multiples of 0.25, which binary floating point holds exactly.
    for (const auto& [id, o] : live)
      if (o.side == side && o.price == p) size += o.size;
    return {p, size};
  }
  // Makes one to three changes to the book and returns them as one frame, so a reader that applies
  // each frame in turn holds the same orders as live.
  std::string depth() {
    std::vector<DepthEntry> es;
    const int count = 1 + static_cast<int>(roll() % 3);
    for (int k = 0; k < count; ++k) {
      // Below 30 resting orders a change is an add whatever r is. From 30 up, r of 0 to 3 adds, 4
      // to 6 resizes and 7 to 9 removes.
      const auto r = roll() % 10;
      if (live.size() < 30 || r < 4) {
        DepthEntry e;
        e.id = std::to_string(next_id++);
        e.update_type = 1;
        e.transaction_type = roll() % 2 == 0 ? 1 : 2;
        // The step runs from 0 to 2.25, so bids lie in 4997.75 to 5000.00 and asks in 5000.25 to
        // 5002.50. The two ranges do not meet, so the book cannot cross.
        const double step = 0.25 * static_cast<double>(roll() % 10);
        e.price = e.transaction_type == 1 ? 5000.00 - step : 5000.25 + step;
        e.size = 1 + static_cast<int>(roll() % 20);
        live[e.id] = {e.transaction_type, e.price, e.size};
        es.push_back(e);
        continue;
      }
      // Reached with at least 30 orders in live, so the remainder below is not taken by zero.
      auto it = live.begin();
      std::advance(it, static_cast<long>(roll() % live.size()));
      DepthEntry e;
      e.id = it->first;
      e.transaction_type = it->second.side;
      e.price = it->second.price;
      if (r < 7) {
        e.update_type = 2;
        e.size = 1 + static_cast<int>(roll() % 20);
        it->second.size = e.size;
      } else {
        e.update_type = 3;
        // The entry's id, side and price were copied out above, since the iterator is dead after
        // this.
        live.erase(it);
      }
      es.push_back(e);
    }
    return depth_frame(symbol, es);
  }
  // Frames come in a cycle of six: four depth frames, a quote, then a trade. The first quote
  // therefore follows at least four added orders.
  std::string next() {
    const auto k = n++ % 6;
    if (k == 4) {
      rti::BestBidOffer q;
      q.set_symbol(symbol);
      q.set_exchange("CME");
      auto [bp, bs] = best(1);
      auto [ap, as] = best(2);
      q.set_bid_price(bp);
      q.set_bid_size(bs);
      q.set_ask_price(ap);
      q.set_ask_size(as);
      return rti::encode(std::move(q));
    }
    if (k == 5) {
      rti::LastTrade t;
      t.set_symbol(symbol);
      t.set_exchange("CME");
      const int aggressor = roll() % 2 == 0 ? 1 : 2;
      // A buying aggressor (1) trades at the best ask and a selling one at the best bid. The trade
      // does not take size from the book.
      t.set_trade_price(best(aggressor == 1 ? 2 : 1).first);
      t.set_trade_size(1 + static_cast<int>(roll() % 5));
      t.set_aggressor(aggressor);
      t.set_ssboe(static_cast<std::int32_t>(std::time(nullptr)));
      return rti::encode(std::move(t));
    }
    return depth();
  }
};

// One connection's subscription. The streamer sends to it once both flags are set, and the market
// is its own, so connections do not share a book.
struct Subscription {
  bool market_data = false;
  bool depth = false;
  Market market;
};

}  // namespace

// Shared by the server's handler, the streamer thread and the test's own calls. Take mu for
// whatever changes after construction; stopping is atomic because the streamer reads it without
// the lock.
struct RithmicFake::State {
  std::string user, password;
  std::vector<std::string> systems;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  RithmicLoginScript login;
  RithmicSystemsScript sys;
  bool throttled = false;
  // Plant name by connection, written at a login request. Entries are not removed when a
  // connection ends.
  std::map<int, std::string> plants;
  // Login requests by plant name, counted whether or not the login was accepted.
  std::map<std::string, int> login_counts;
  std::vector<RithmicMessage> msgs;
  std::function<void(const RithmicMessage&)> hook;
  RithmicTickerScript ticker;
  RithmicHistoryScript history;
  RithmicOrderScript orders;
  std::uint64_t next_basket = 1001;
  // Net position by symbol: positive is long, negative is short. A symbol stays listed when its
  // net returns to zero.
  std::map<std::string, int> positions;
  struct DayFills {
    int buys = 0;
    int sells = 0;
  };
  std::map<std::string, DayFills> day_fills;  // the day's filled quantities per side, by symbol
  struct Working {
    std::string symbol;
    int side;
    int qty;
    int price_type;
    std::string tag;  // the user_tag it was sent with, echoed on each notification
  };
  // Resting orders by basket id. Market orders fill at once and do not enter; a cancel removes its
  // entry.
  std::map<std::string, Working> working;
  std::map<int, Subscription> subs;
  std::vector<std::pair<int, WsFrame>> held;  // late replies kept back, by connection
  std::atomic<bool> stopping{false};
  std::thread streamer;
  // Declared last, so it is destroyed first, while the members its message handler uses still
  // exist.
  WsServer ws;
};

namespace {

// An unlisted infra type gets "gateway", the same name the log gives a connection that has not
// logged in.
const char* plant_name(std::int32_t infra) {
  switch (infra) {
    case 1: return "ticker";
    case 2: return "order";
    case 3: return "history";
    case 4: return "pnl";
    default: return "gateway";
  }
}

// A decoder per template the system sends.
std::unique_ptr<gp::Message> blank_for(std::int32_t id) {
  switch (id) {
    case rti::kRequestLogin: return std::make_unique<rti::RequestLogin>();
    case rti::kRequestLogout: return std::make_unique<rti::RequestLogout>();
    case rti::kRequestRithmicSystemInfo: return std::make_unique<rti::RequestRithmicSystemInfo>();
    case rti::kRequestHeartbeat: return std::make_unique<rti::RequestHeartbeat>();
    case rti::kRequestLoginInfo: return std::make_unique<rti::RequestLoginInfo>();
    case rti::kRequestMarketDataUpdate: return std::make_unique<rti::RequestMarketDataUpdate>();
    case rti::kRequestFrontMonthContract: return std::make_unique<rti::RequestFrontMonthContract>();
    case rti::kRequestDepthByOrderUpdates: return std::make_unique<rti::RequestDepthByOrderUpdates>();
    case rti::kRequestTimeBarReplay: return std::make_unique<rti::RequestTimeBarReplay>();
    case rti::kRequestAccountList: return std::make_unique<rti::RequestAccountList>();
    case rti::kRequestSubscribeForOrderUpdates: return std::make_unique<rti::RequestSubscribeForOrderUpdates>();
    case rti::kRequestTradeRoutes: return std::make_unique<rti::RequestTradeRoutes>();
    case rti::kRequestNewOrder: return std::make_unique<rti::RequestNewOrder>();
    case rti::kRequestModifyOrder: return std::make_unique<rti::RequestModifyOrder>();
    case rti::kRequestCancelOrder: return std::make_unique<rti::RequestCancelOrder>();
    case rti::kRequestOcoOrder: return std::make_unique<rti::RequestOcoOrder>();
    case rti::kRequestPnLPositionUpdates: return std::make_unique<rti::RequestPnLPositionUpdates>();
    case rti::kRequestShowOrders: return std::make_unique<rti::RequestShowOrders>();
    case rti::kRequestPnLPositionSnapshot: return std::make_unique<rti::RequestPnLPositionSnapshot>();
    // With null the handler has nothing to decode into: the message is logged under the name "?"
    // with "null" as its JSON, and gets no reply.
    default: return nullptr;
  }
}

// Keeps the field names as the .proto file spells them, where protobuf's default would turn them
// into lowerCamelCase. A message that cannot be printed becomes "{}".
std::string to_json(const gp::Message& m) {
  gp::util::JsonPrintOptions o;
  o.preserve_proto_field_names = true;
  std::string out;
  if (!gp::util::MessageToJsonString(m, &out, o).ok()) return "{}";
  return out;
}

// Builds the login reply from a copy of the script, so the lock is not held while frames are made.
// Flood frames and the ping come first and are sent even when the mode is Silence or Close.
std::vector<WsFrame> answer_login(RithmicFake::State& st, const rti::RequestLogin& req) {
  RithmicLoginScript sc;
  bool throttled;
  {
    std::lock_guard lk(st.mu);
    sc = st.login;
    throttled = st.throttled;
  }
  std::vector<WsFrame> out;
  for (int i = 0; i < sc.flood; ++i) {
    // Each fifth frame is text and the others are binary stubs. A flood of 10 has text at
    // positions 4 and 9.
    WsFrame f = (i % 5 == 4) ? WsFrame::text("{\"noise\":1}") : WsFrame::binary(rti_stub(19));
    out.push_back(std::move(f).after(sc.flood_gap));
  }
  if (sc.ping_first) out.push_back(WsFrame::ping(*sc.ping_first));
  if (sc.mode == RithmicLoginScript::Mode::Silence) return out;
  if (sc.mode == RithmicLoginScript::Mode::Close) {
    out.push_back(WsFrame::close(0).after(sc.delay));
    return out;
  }
  std::string bytes;
  // A raw reply replaces the whole answer, so neither throttling nor the credentials are looked
  // at.
  if (!sc.raw_reply.empty()) {
    bytes = sc.raw_reply;
  } else {
    rti::ResponseLogin r;
    // Throttling is tested before the credentials, so a correct login is refused too while it is
    // on.
    if (throttled) {
      r.add_rp_code("13");
      r.add_rp_code("permission denied");
    } else if (req.user() != st.user || req.password() != st.password) {
      r.add_rp_code("3");
      r.add_rp_code("login failed");
    } else {
      for (const auto& c : sc.rp_code) r.add_rp_code(c);
      for (const auto& m : sc.user_msg) r.add_user_msg(m);
      if (sc.heartbeat) r.set_heartbeat_interval(*sc.heartbeat);
    }
    bytes = rti::encode(std::move(r));
  }
  out.push_back(WsFrame::binary(std::move(bytes)).after(sc.delay));
  return out;
}

// Answers the system list request. The preface stubs go out in each mode, ahead of silence, a
// close or the real list.
std::vector<WsFrame> answer_systems(RithmicFake::State& st) {
  RithmicSystemsScript sc;
  {
    std::lock_guard lk(st.mu);
    sc = st.sys;
  }
  std::vector<WsFrame> out;
  for (auto id : sc.preface) out.push_back(WsFrame::binary(rti_stub(id)));
  if (sc.mode == RithmicSystemsScript::Mode::Silence) return out;
  if (sc.mode == RithmicSystemsScript::Mode::Close) {
    out.push_back(WsFrame::close(0));
    return out;
  }
  rti::ResponseRithmicSystemInfo r;
  // Without a scripted code the reply carries no rp_code at all. Without scripted names it lists
  // the systems given to the constructor.
  if (sc.rp_code)
    for (const auto& c : *sc.rp_code) r.add_rp_code(c);
  for (const auto& n : sc.names ? *sc.names : st.systems) r.add_system_name(n);
  out.push_back(WsFrame::binary(rti::encode(std::move(r))));
  return out;
}

}  // namespace

// A frame holding just a template id, for when the receiver needs to see the type but no content.
std::string rti_stub(std::int32_t template_id) {
  rti::TemplateStub s;
  s.set_template_id(template_id);
  return s.SerializeAsString();
}

std::string depth_frame(const std::string& symbol, const std::vector<DepthEntry>& entries) {
  rti::DepthByOrder d;
  d.set_symbol(symbol);
  d.set_exchange("CME");
  // The message holds parallel repeated fields, so each entry must add exactly one value to each
  // of them; skipping one would shift the later entries against each other.
  for (const auto& e : entries) {
    d.add_exchange_order_id(e.id);
    d.add_update_type(e.update_type);
    d.add_transaction_type(e.transaction_type);
    d.add_depth_price(e.price);
    d.add_depth_size(e.size);
  }
  return rti::encode(std::move(d));
}

std::string undecodable_depth_frame() {
  std::string out = depth_frame("ESZ5", {{"1", 1, 1, 5000.0, 1}});
  std::uint64_t tag = (std::uint64_t{154405} << 3) | 0;  // depth_price as a varint
  // Writes the tag seven bits at a time, lowest first, with the top bit marking that more follow.
  // The tag is 1235240, which comes out as A8 B2 4B; the value byte 01 follows.
  while (tag >= 0x80) {
    out.push_back(static_cast<char>((tag & 0x7f) | 0x80));
    tag >>= 7;
  }
  out.push_back(static_cast<char>(tag));
  out.push_back(1);
  return out;
}

namespace {

// The part common to bars, refusals and the end frame. It repeats the request's symbol, exchange
// and bar type, and its user_msg if the script asks, so a client can match replies to requests.
rti::ResponseTimeBarReplay replay_reply(const RithmicHistoryScript& sc, const rti::RequestTimeBarReplay& req) {
  rti::ResponseTimeBarReplay r;
  r.set_symbol(req.symbol());
  r.set_exchange(req.exchange());
  r.set_type(req.bar_type());
  r.set_period("1");
  if (sc.echo_user_msg)
    for (const auto& u : req.user_msg()) r.add_user_msg(u);
  return r;
}

rti::ResponseTimeBarReplay bar_reply(const RithmicHistoryScript& sc, const rti::RequestTimeBarReplay& req,
                                     std::int64_t t) {
  auto r = replay_reply(sc, req);
  // Prices depend on the time alone, so asking again for the same time gives the same bar. The
  // base climbs 0.25 a minute from 5000.00 to 5009.75 and repeats after 40 minutes. A day is 1440
  // minutes, a multiple of 40, so daily bars all have base 5000.00.
  const double base = 5000.0 + 0.25 * static_cast<double>((t / 60) % 40);
  r.set_marker(static_cast<std::int32_t>(t));
  r.set_open_price(base);
  r.set_high_price(base + 1.0);
  r.set_low_price(base - 1.0);
  r.set_close_price(base + 0.25);
  r.set_volume(100 + static_cast<std::uint64_t>((t / 60) % 50));
  r.set_num_trades(10);
  return r;
}

// Lays out a replay: either a refusal, or bars, scripted extras and an end frame. Talk and
// leftover bars come after that, so they reach the client once the replay has already ended, and
// they follow a refusal as well.
std::vector<WsFrame> answer_replay(const RithmicHistoryScript& sc, const rti::RequestTimeBarReplay& req) {
  std::vector<WsFrame> out;
  const std::int64_t start = req.start_index(), finish = req.finish_index();
  if (sc.refuse) {
    auto r = replay_reply(sc, req);
    r.add_rp_code("7");
    r.add_rp_code("no data");
    out.push_back(WsFrame::binary(rti::encode(std::move(r))));
  } else {
    std::vector<std::int64_t> times;
    if (req.bar_type() == 3) {
      // Rounds the start up to a day boundary: 86,400 stays as it is and 86,401 becomes 172,800.
      // The start is inclusive and the finish exclusive. The limit counts the bars kept, so
      // skipped weekends do not use it up.
      for (std::int64_t d = (start + 86'399) / 86'400 * 86'400; d < finish && times.size() < sc.bar_limit;
           d += 86'400) {
        // Day 0 gives 4, a Thursday. Day 2 gives 6 and day 3 gives 0, so that weekend is skipped.
        const auto wd = (d / 86'400 + 4) % 7;  // 1970-01-01 was a Thursday; 0 is Sunday
        if (wd >= 1 && wd <= 5) times.push_back(d);
      }
    } else {
      // Any bar type other than 3 is served as one-minute bars, with the start rounded up to a
      // whole minute: 61 becomes 120.
      for (std::int64_t m = (start + 59) / 60 * 60; m < finish && times.size() < sc.bar_limit; m += 60)
        times.push_back(m);
    }
    for (auto t : times) out.push_back(WsFrame::binary(rti::encode(bar_reply(sc, req, t))).after(sc.gap));
    for (const auto& e : sc.extra) out.push_back(WsFrame::binary(e));
    // The end frame is told from a bar by its rp_code; it has no marker or prices.
    auto end = replay_reply(sc, req);
    end.add_rp_code("0");
    out.push_back(WsFrame::binary(rti::encode(std::move(end))));
  }
  // With talk_for 100 and talk_gap 30 the loop runs at 0, 30, 60 and 90, giving four frames. The
  // gap must be above zero whenever talk_for is, since it is what moves the loop on.
  for (Millis talked{0}; talked < sc.talk_for; talked += sc.talk_gap)
    out.push_back(
        WsFrame::binary(rti::encode(bar_reply(sc, req, 946'684'800 + talked.count() * 60))).after(sc.talk_gap));
  if (sc.leftovers && !sc.hold_leftovers)
    for (int i = 0; i < 5; ++i)
      out.push_back(WsFrame::binary(rti::encode(bar_reply(sc, req, 946'684'800 + i * 60)))
                        .after(i == 0 ? sc.leftovers_after : Millis(0)));
  return out;
}

// The late replies a held-back replay sends when asked.
std::vector<WsFrame> held_leftovers(const RithmicHistoryScript& sc, const rti::RequestTimeBarReplay& req) {
  std::vector<WsFrame> out;
  // The hold_leftovers test is the opposite of the one in answer_replay, so the same five bars
  // either go with the reply or are held, not both.
  if (sc.leftovers && sc.hold_leftovers)
    for (int i = 0; i < 5; ++i) out.push_back(WsFrame::binary(rti::encode(bar_reply(sc, req, 946'684'800 + i * 60))));
  return out;
}

}  // namespace

namespace {

template <class M>
void copy_tags(const M& req, rti::ResponseOcoOrder& r, bool echo) {
  if (echo)
    for (const auto& u : req.user_msg()) r.add_user_msg(u);
}

// Serialises the message as it stands, so the caller must have set template_id first.
WsFrame order_frame(const google::protobuf::Message& m) { return WsFrame::binary(m.SerializeAsString()); }

// A figure carries its own time, as the PnL plant stamps it.
void stamp(rti::InstrumentPnLPositionUpdate& u) {
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Splits one clock reading into whole seconds and the remaining microseconds. Reading the clock
  // twice could pair a second with the wrong fraction.
  u.set_ssboe(static_cast<std::int32_t>(us / 1'000'000));
  u.set_usecs(static_cast<std::int32_t>(us % 1'000'000));
}

rti::RithmicOrderNotification rithmic_note(const std::string& basket, const std::string& status,
                                           const std::string& symbol, int side, int qty) {
  rti::RithmicOrderNotification n;
  n.set_template_id(rti::kRithmicOrderNotification);
  n.set_basket_id(basket);
  n.set_status(status);
  n.set_symbol(symbol);
  n.set_exchange("CME");
  n.set_transaction_type(side);
  n.set_quantity(qty);
  return n;
}

}  // namespace

// Declared ahead because the constructor's handler calls both, and their bodies come after it.
std::vector<WsFrame> answer_order_plant(RithmicFake::State& st, int conn, std::int32_t id, const gp::Message& msg);
std::vector<WsFrame> answer_position_snapshot(RithmicFake::State& st);

// The front-month directory: ES and NQ are known, every other root has no data.
static std::vector<WsFrame> answer_front_month(const rti::RequestFrontMonthContract& req) {
  rti::ResponseFrontMonthContract r;
  r.set_template_id(rti::kResponseFrontMonthContract);
  if (req.symbol() == "ES" || req.symbol() == "NQ") {
    r.set_trading_symbol(req.symbol() + "Z5");
    r.set_symbol(req.symbol());
    r.set_exchange("CME");
    r.add_rp_code("0");
  } else {
    r.add_rp_code("7");
    r.add_rp_code("no data");
  }
  return {WsFrame::binary(r.SerializeAsString())};
}

RithmicFake::RithmicFake(std::string user, std::string password, std::vector<std::string> systems)
    : st_(std::make_shared<State>()) {
  st_->user = std::move(user);
  st_->password = std::move(password);
  st_->systems = std::move(systems);
  // The handler and the thread take a plain pointer. State owns the server that holds the handler,
  // so a shared pointer captured there would keep State alive for good.
  State* st = st_.get();
  st_->ws.on_conn_message([st](int conn, const WsFrame& f) -> std::vector<WsFrame> {
    // Frames that are not binary are dropped before logging, so they do not count towards
    // wait_for_messages.
    if (!f.is_binary()) return {};
    RithmicMessage m;
    m.conn = conn;
    m.at = std::chrono::steady_clock::now();
    auto id = rti::template_of(f.data);
    m.template_id = id.value_or(-1);
    std::unique_ptr<gp::Message> msg = id ? blank_for(*id) : nullptr;
    bool decoded = false;
    if (msg) decoded = rti::decode_into(f.data, *msg).ok();
    // The name is known from the template id alone, so a message whose body fails to decode still
    // has its name, with "null" as JSON. A frame without a readable id is logged as -1.
    m.name = msg ? msg->GetDescriptor()->name() : "?";
    std::vector<WsFrame> reply;
    // decoded is true only when id holds a value, which is what makes *id valid throughout this
    // chain. A decoded type with no branch here is logged and gets no reply.
    if (decoded && *id == rti::kRequestLogin) {
      auto& req = static_cast<rti::RequestLogin&>(*msg);
      {
        std::lock_guard lk(st->mu);
        // Recorded before the login is judged, so a refused login also names the connection and is
        // counted.
        st->plants[conn] = plant_name(req.infra_type());
        ++st->login_counts[plant_name(req.infra_type())];
      }
      reply = answer_login(*st, req);
      // Masked after answer_login has compared the real password and before the message is turned
      // into JSON, so the log and the hook see the mask.
      if (req.has_password()) req.set_password("********");
    } else if (decoded && *id == rti::kRequestRithmicSystemInfo) {
      reply = answer_systems(*st);
    } else if (decoded && *id == rti::kRequestFrontMonthContract) {
      reply = answer_front_month(static_cast<const rti::RequestFrontMonthContract&>(*msg));
    } else if (decoded && *id == rti::kRequestTimeBarReplay) {
      RithmicHistoryScript sc;
      {
        std::lock_guard lk(st->mu);
        sc = st->history;
      }
      const auto& req = static_cast<const rti::RequestTimeBarReplay&>(*msg);
      reply = answer_replay(sc, req);
      std::lock_guard lk(st->mu);
      // Held with its connection number until send_leftovers is called.
      for (auto& late : held_leftovers(sc, req)) st->held.emplace_back(conn, std::move(late));
    } else if (decoded && (*id == rti::kRequestMarketDataUpdate || *id == rti::kRequestDepthByOrderUpdates)) {
      const auto& sym = *id == rti::kRequestMarketDataUpdate
                            ? static_cast<const rti::RequestMarketDataUpdate&>(*msg).symbol()
                            : static_cast<const rti::RequestDepthByOrderUpdates&>(*msg).symbol();
      std::lock_guard lk(st->mu);
      // The first request creates the entry and the second sets the other flag. A later request
      // with another symbol relabels the same book and does not start a new one.
      auto& sub = st->subs[conn];
      sub.market.symbol = sym;
      (*id == rti::kRequestMarketDataUpdate ? sub.market_data : sub.depth) = true;
    } else if (decoded && *id == rti::kRequestHeartbeat) {
      reply = {WsFrame::binary(rti_stub(19))};  // ResponseHeartbeat
    } else if (decoded && *id == rti::kRequestPnLPositionSnapshot) {
      reply = answer_position_snapshot(*st);
    } else if (decoded &&
               (*id == rti::kRequestLoginInfo || *id == rti::kRequestAccountList || *id == rti::kRequestTradeRoutes ||
                *id == rti::kRequestShowOrders || *id == rti::kRequestNewOrder || *id == rti::kRequestModifyOrder ||
                *id == rti::kRequestCancelOrder || *id == rti::kRequestOcoOrder)) {
      reply = answer_order_plant(*st, conn, *id, *msg);
    } else if (decoded && *id == rti::kRequestLogout) {
      std::lock_guard lk(st->mu);
      // Stops the market stream. The plant entry stays, so conn_of can still return this
      // connection.
      st->subs.erase(conn);
    }
    m.json = decoded ? to_json(*msg) : "null";
    std::function<void(const RithmicMessage&)> hook;
    {
      std::lock_guard lk(st->mu);
      // Looked up after the dispatch, so a login message is logged under the plant it has just
      // chosen.
      auto it = st->plants.find(conn);
      m.plant = it == st->plants.end() ? "gateway" : it->second;
      st->msgs.push_back(m);
      // Copied so that it can run without the lock. A hook may then call messages() or a script
      // method, which would deadlock if mu were held. The reply is returned after the hook, so a
      // slow hook delays it.
      hook = st->hook;
    }
    st->cv.notify_all();
    if (hook) hook(m);
    return reply;
  });
  st_->streamer = std::thread([st] {
    while (!st->stopping) {
      int rate;
      {
        std::lock_guard lk(st->mu);
        rate = st->ticker.rate;
      }
      // With the stream off the thread looks again every 20 ms, so a new rate takes effect without
      // a signal.
      if (rate <= 0) {
        std::this_thread::sleep_for(Millis(20));
        continue;
      }
      // The rate is frames per second for each connection: 50 gives a pause of 20,000
      // microseconds. The time spent building and sending comes on top.
      std::this_thread::sleep_for(std::chrono::microseconds(1'000'000 / rate));
      // Frames are made under the lock but sent after it is released, so a slow send does not hold
      // up the message handler.
      std::vector<std::pair<int, std::string>> out;
      {
        std::lock_guard lk(st->mu);
        // The rate read before the pause may be stale: a test that turned the stream off
        // while this thread slept gets no frame after that.
        if (st->ticker.rate <= 0) continue;
        for (auto& [conn, sub] : st->subs)
          if (sub.market_data && sub.depth) out.emplace_back(conn, sub.market.next());
      }
      for (auto& [conn, bytes] : out) st->ws.push_to(conn, WsFrame::binary(std::move(bytes)));
    }
  });
}

// The streamer uses State through a plain pointer, so it must be joined before st_ lets go. It
// tests the flag once a pass, so this can wait for one pause, up to a second at rate 1.
RithmicFake::~RithmicFake() {
  st_->stopping = true;
  if (st_->streamer.joinable()) st_->streamer.join();
}

std::string RithmicFake::url() const { return st_->ws.url("/"); }
void RithmicFake::login_script(RithmicLoginScript s) {
  std::lock_guard lk(st_->mu);
  st_->login = std::move(s);
}
void RithmicFake::systems_script(RithmicSystemsScript s) {
  std::lock_guard lk(st_->mu);
  st_->sys = std::move(s);
}
void RithmicFake::ticker_script(RithmicTickerScript s) {
  std::lock_guard lk(st_->mu);
  st_->ticker = s;
}
void RithmicFake::history_script(RithmicHistoryScript s) {
  std::lock_guard lk(st_->mu);
  st_->history = s;
}
void RithmicFake::push(int conn, WsFrame f) { st_->ws.push_to(conn, std::move(f)); }

// Sends the held replies and returns how many there were. The swap empties the store under the
// lock, so a second call sends nothing and returns 0.
std::size_t RithmicFake::send_leftovers() {
  std::vector<std::pair<int, WsFrame>> held;
  {
    std::lock_guard lk(st_->mu);
    held.swap(st_->held);
  }
  for (auto& [conn, f] : held) st_->ws.push_to(conn, std::move(f));
  // Still the full count: the frames were moved from, but the vector keeps its elements.
  return held.size();
}
// The highest connection number that logged in to this plant, or -1 if there was none. It may be a
// connection that has since gone.
int RithmicFake::conn_of(const std::string& plant) const {
  std::lock_guard lk(st_->mu);
  int found = -1;
  for (const auto& [conn, p] : st_->plants)
    if (p == plant) found = std::max(found, conn);
  return found;
}
int RithmicFake::logins(const std::string& plant) const {
  std::lock_guard lk(st_->mu);
  auto it = st_->login_counts.find(plant);
  return it == st_->login_counts.end() ? 0 : it->second;
}
void RithmicFake::throttle(bool on) {
  std::lock_guard lk(st_->mu);
  st_->throttled = on;
}
void RithmicFake::kill() { st_->ws.drop_all(); }
void RithmicFake::on_message(std::function<void(const RithmicMessage&)> fn) {
  std::lock_guard lk(st_->mu);
  st_->hook = std::move(fn);
}
std::vector<RithmicMessage> RithmicFake::messages() const {
  std::lock_guard lk(st_->mu);
  return st_->msgs;
}
std::vector<RithmicMessage> RithmicFake::messages_of(int conn) const {
  std::lock_guard lk(st_->mu);
  std::vector<RithmicMessage> out;
  for (const auto& m : st_->msgs)
    if (m.conn == conn) out.push_back(m);
  return out;
}
// Counts messages since construction, not since the call, so n must include those already seen.
// Returns false if the time runs out first.
bool RithmicFake::wait_for_messages(std::size_t n, Millis timeout) const {
  std::unique_lock lk(st_->mu);
  return st_->cv.wait_for(lk, timeout, [&] { return st_->msgs.size() >= n; });
}
// Times between successive heartbeat requests on a connection. Arrivals at 0, 1000 and 2500 ms
// give 1000 and 1500; fewer than two give an empty list. messages_of takes the lock, so it must
// not be held here.
std::vector<std::chrono::milliseconds> RithmicFake::heartbeat_gaps(int conn) const {
  std::vector<std::chrono::milliseconds> out;
  std::optional<std::chrono::steady_clock::time_point> last;
  for (const auto& m : messages_of(conn)) {
    if (m.template_id != rti::kRequestHeartbeat) continue;
    if (last) out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(m.at - *last));
    last = m.at;
  }
  return out;
}
WsServer& RithmicFake::server() { return st_->ws; }

}  // namespace fakes

namespace fakes {

// Answers the queries first, which leave the script's next answer alone. Order requests then use
// it up, change the working orders and positions, and build replies in the order acknowledgement,
// final reply, notifications.
std::vector<WsFrame> answer_order_plant(RithmicFake::State& st, int conn, std::int32_t id, const gp::Message& msg) {
  std::vector<WsFrame> out;
  // A unique_lock, since it has to be released before the pushes at the end.
  std::unique_lock lk(st.mu);
  // A copy taken before next is reset below, so the tests on sc.next still see what the test
  // chose.
  const RithmicOrderScript sc = st.orders;
  if (id == rti::kRequestLoginInfo) {
    rti::ResponseLoginInfo r;
    r.set_template_id(rti::kResponseLoginInfo);
    r.add_rp_code("0");
    r.set_fcm_id("DEMO-FCM");
    r.set_ib_id("DEMO-IB");
    out.push_back(order_frame(r));
    return out;
  }
  if (id == rti::kRequestAccountList) {
    // One frame per account and no closing frame, so an empty account list gives no reply at all.
    for (const auto& a : sc.accounts) {
      rti::ResponseAccountList r;
      r.set_template_id(rti::kResponseAccountList);
      r.add_rq_handler_rp_code("0");
      r.set_account_id(a);
      r.set_fcm_id("DEMO-FCM");
      r.set_ib_id("DEMO-IB");
      out.push_back(order_frame(r));
    }
    return out;
  }
  if (id == rti::kRequestTradeRoutes) {
    auto route = [&](const char* ex, const char* tr, const char* status) {
      rti::ResponseTradeRoutes r;
      r.set_template_id(rti::kResponseTradeRoutes);
      r.set_exchange(ex);
      r.set_trade_route(tr);
      r.set_status(status);
      r.add_rq_handler_rp_code("0");
      out.push_back(order_frame(r).after(sc.route_gap));
    };
    route("CME", "DEMO-ROUTE", "UP");
    route("CME", "DEMO-DOWN", "DOWN");
    // Without the closing frame the client gets both routes but no sign that the list is complete.
    if (sc.routes_complete) {
      rti::ResponseTradeRoutes end;
      end.set_template_id(rti::kResponseTradeRoutes);
      end.add_rp_code("0");
      out.push_back(order_frame(end).after(sc.route_gap));
    }
    return out;
  }
  if (id == rti::kRequestShowOrders) {
    // The working orders, as the plant lists them: an order that has ended is not named again;
    // its fills are in the day's totals of the PnL plant's figures.
    for (const auto& [basket, w] : st.working) {
      auto n = rithmic_note(basket, "open", w.symbol, w.side, w.qty);
      n.set_price_type(w.price_type);
      n.set_is_snapshot(true);
      if (!w.tag.empty()) n.set_user_tag(w.tag);
      out.push_back(order_frame(n));
    }
    rti::ResponseShowOrders done;
    done.set_template_id(rti::kResponseShowOrders);
    done.add_rp_code("0");
    out.push_back(order_frame(done));
    return out;
  }
  // An order request: the script's next answer, used once.
  st.orders.next = RithmicOrderScript::Next::Answer;
  // Returns before any state is touched: the request is logged by the handler, but no order
  // exists. Drop behaves the same and also breaks the connection.
  if (sc.next == RithmicOrderScript::Next::Mute) return out;
  if (sc.next == RithmicOrderScript::Next::Drop) {
    out.push_back(WsFrame::drop());
    return out;
  }
  // The delay goes on the first reply frame. The order itself is entered straight away, so a query
  // during the wait already shows it.
  const Millis delay = sc.next == RithmicOrderScript::Next::Late ? sc.late : Millis(0);
  // Replies take the request's template id plus one, which lets a single message class answer all
  // four kinds of order request.
  const std::int32_t reply_id = id + 1;
  auto reply = [&](auto& r) {
    r.set_template_id(reply_id);
    return order_frame(r);
  };
  rti::ResponseOcoOrder final_reply;
  // A refusal is a lone final reply with no acknowledgement, basket id or state change.
  if (sc.next == RithmicOrderScript::Next::Reject) {
    if (id == rti::kRequestNewOrder)
      copy_tags(static_cast<const rti::RequestNewOrder&>(msg), final_reply, sc.echo_user_msg);
    else if (id == rti::kRequestModifyOrder)
      copy_tags(static_cast<const rti::RequestModifyOrder&>(msg), final_reply, sc.echo_user_msg);
    else if (id == rti::kRequestCancelOrder)
      copy_tags(static_cast<const rti::RequestCancelOrder&>(msg), final_reply, sc.echo_user_msg);
    else
      copy_tags(static_cast<const rti::RequestOcoOrder&>(msg), final_reply, sc.echo_user_msg);
    final_reply.add_rp_code("5");
    final_reply.add_rp_code("bad price");
    out.push_back(reply(final_reply).after(delay));
    return out;
  }
  // The two replies differ in their code field: the acknowledgement sets rq_handler_rp_code and
  // the final reply sets rp_code.
  rti::ResponseOcoOrder ack;
  ack.add_rq_handler_rp_code("0");
  final_reply.add_rp_code("0");
  std::vector<WsFrame> notes;
  std::vector<std::pair<std::string, int>> fills;  // symbol, signed quantity
  if (id == rti::kRequestNewOrder) {
    const auto& req = static_cast<const rti::RequestNewOrder&>(msg);
    copy_tags(req, ack, sc.echo_user_msg);
    copy_tags(req, final_reply, sc.echo_user_msg);
    const std::string basket = std::to_string(st.next_basket++);
    ack.add_basket_id(basket);
    auto open = rithmic_note(basket, "open", req.symbol(), req.transaction_type(), req.quantity());
    if (req.has_user_tag()) open.set_user_tag(req.user_tag());
    open.set_price_type(req.price_type());
    if (req.has_price()) open.set_price(req.price());
    if (req.has_trigger_price()) open.set_trigger_price(req.trigger_price());
    notes.push_back(order_frame(open));
    // Price type 2 fills in full at a fixed 5000.25. It sends open, fill and complete notes and
    // skips the working list. Other types rest there until cancelled.
    if (req.price_type() == 2) {
      rti::ExchangeOrderNotification fill;
      fill.set_template_id(rti::kExchangeOrderNotification);
      fill.set_basket_id(basket);
      fill.set_symbol(req.symbol());
      fill.set_exchange("CME");
      fill.set_transaction_type(req.transaction_type());
      fill.set_quantity(req.quantity());
      fill.set_report_type("fill");
      fill.set_fill_price(5000.25);
      fill.set_fill_size(req.quantity());
      fill.set_total_fill_size(req.quantity());
      if (req.has_user_tag()) fill.set_user_tag(req.user_tag());
      notes.push_back(order_frame(fill));
      auto done = rithmic_note(basket, "complete", req.symbol(), req.transaction_type(), req.quantity());
      done.set_total_fill_size(req.quantity());
      if (req.has_user_tag()) done.set_user_tag(req.user_tag());
      notes.push_back(order_frame(done));
      // Signed so that the position code below can simply add it: a buy of 3 is 3, a sell of 3 is
      // -3.
      fills.emplace_back(req.symbol(), req.transaction_type() == 1 ? req.quantity() : -req.quantity());
    } else {
      st.working[basket] = {req.symbol(), req.transaction_type(), req.quantity(), req.price_type(), req.user_tag()};
    }
  } else if (id == rti::kRequestOcoOrder) {
    const auto& req = static_cast<const rti::RequestOcoOrder&>(msg);
    copy_tags(req, ack, sc.echo_user_msg);
    copy_tags(req, final_reply, sc.echo_user_msg);
    // One leg per symbol, each with its own basket id. The other repeated fields may be shorter; a
    // missing value becomes side 2, quantity 1, price type 1 or no tag. Legs are not linked
    // afterwards, so cancelling one leaves the other working.
    for (int leg = 0; leg < req.symbol_size(); ++leg) {
      const std::string basket = std::to_string(st.next_basket++);
      ack.add_basket_id(basket);
      const int side = leg < req.transaction_type_size() ? req.transaction_type(leg) : 2;
      const int qty = leg < req.quantity_size() ? req.quantity(leg) : 1;
      const int pt = leg < req.price_type_size() ? req.price_type(leg) : 1;
      const std::string tag = leg < req.user_tag_size() ? req.user_tag(leg) : std::string();
      auto open = rithmic_note(basket, "open", req.symbol(leg), side, qty);
      open.set_price_type(pt);
      if (leg < req.price_size()) open.set_price(req.price(leg));
      if (!tag.empty()) open.set_user_tag(tag);
      notes.push_back(order_frame(open));
      st.working[basket] = {req.symbol(leg), side, qty, pt, tag};
    }
  } else {
    const bool is_modify = id == rti::kRequestModifyOrder;
    const std::string basket = is_modify ? static_cast<const rti::RequestModifyOrder&>(msg).basket_id()
                                         : static_cast<const rti::RequestCancelOrder&>(msg).basket_id();
    if (is_modify) {
      copy_tags(static_cast<const rti::RequestModifyOrder&>(msg), ack, sc.echo_user_msg);
      copy_tags(static_cast<const rti::RequestModifyOrder&>(msg), final_reply, sc.echo_user_msg);
    } else {
      copy_tags(static_cast<const rti::RequestCancelOrder&>(msg), ack, sc.echo_user_msg);
      copy_tags(static_cast<const rti::RequestCancelOrder&>(msg), final_reply, sc.echo_user_msg);
    }
    auto it = st.working.find(basket);
    // An unknown basket still gets both replies with code "0", but no notification.
    if (it != st.working.end()) {
      auto note = rithmic_note(basket, is_modify ? "modified" : "cancelled", it->second.symbol, it->second.side,
                               it->second.qty);
      if (!it->second.tag.empty()) note.set_user_tag(it->second.tag);
      if (is_modify) {
        const auto& m = static_cast<const rti::RequestModifyOrder&>(msg);
        note.set_quantity(m.quantity());
        note.set_price_type(m.price_type());
        if (m.has_price()) note.set_price(m.price());
        if (m.has_trigger_price()) note.set_trigger_price(m.trigger_price());
      } else {
        // The note has already copied what it needs from the entry, which is gone after this.
        st.working.erase(it);
      }
      notes.push_back(order_frame(note));
    }
  }
  // Cut comes after the state has changed, so the order stands although the client gets neither a
  // final reply nor notes. After reconnecting, it can find the order through the order list or the
  // position snapshot.
  const bool cut = sc.next == RithmicOrderScript::Next::Cut;
  if (cut) {
    out.push_back(WsFrame::cut(reply(ack).data));
  } else {
    out.push_back(reply(ack).after(delay));
    out.push_back(reply(final_reply));
    for (auto& n : notes) out.push_back(std::move(n));
  }
  // Positions go out on the newest PnL connection.
  int pnl_conn = -1;
  for (const auto& [c, p] : st.plants)
    if (p == "pnl") pnl_conn = std::max(pnl_conn, c);
  std::vector<std::string> updates;
  // Buying 3 and then selling 5 leaves a net of -2 with 3 bought and 5 sold for the day.
  for (const auto& [symbol, signed_qty] : fills) {
    int& net = st.positions[symbol];
    net += signed_qty;
    auto& day = st.day_fills[symbol];
    (signed_qty > 0 ? day.buys : day.sells) += std::abs(signed_qty);
    rti::InstrumentPnLPositionUpdate u;
    u.set_template_id(rti::kInstrumentPnLPositionUpdate);
    u.set_symbol(symbol);
    u.set_exchange("CME");
    u.set_account_id("DEMO1");
    u.set_fill_buy_qty(day.buys);
    u.set_fill_sell_qty(day.sells);
    stamp(u);
    u.set_net_quantity(net);
    u.set_avg_open_fill_price(5000.25);
    u.set_open_position_pnl("0.00");
    updates.push_back(u.SerializeAsString());
  }
  // The pushes run without mu, as in the streamer. They also come before the return, so the
  // position update is handed to the server ahead of the order's own replies.
  lk.unlock();
  if (cut) {
    st.ws.push(WsFrame::drop());  // the other plants' connections go down with the line
    return out;
  }
  // With no PnL login so far the updates are discarded, but the totals are kept and appear in the
  // next snapshot.
  if (pnl_conn >= 0)
    for (auto& u : updates) st.ws.push_to(pnl_conn, WsFrame::binary(std::move(u)));
  (void)conn;
  return out;
}

// Lists each symbol that has had a fill, including those back at zero, then a closing frame with
// code "0". With no fills the closing frame stands alone.
std::vector<WsFrame> answer_position_snapshot(RithmicFake::State& st) {
  std::vector<WsFrame> out;
  std::lock_guard lk(st.mu);
  for (const auto& [symbol, net] : st.positions) {
    rti::InstrumentPnLPositionUpdate u;
    u.set_template_id(rti::kInstrumentPnLPositionUpdate);
    u.set_symbol(symbol);
    u.set_exchange("CME");
    u.set_account_id("DEMO1");
    u.set_is_snapshot(true);
    const auto day = st.day_fills[symbol];
    u.set_fill_buy_qty(day.buys);
    u.set_fill_sell_qty(day.sells);
    stamp(u);
    u.set_net_quantity(net);
    u.set_avg_open_fill_price(5000.25);
    u.set_open_position_pnl("0.00");
    out.push_back(WsFrame::binary(u.SerializeAsString()));
  }
  rti::ResponsePnLPositionSnapshot done;
  done.set_template_id(rti::kResponsePnLPositionSnapshot);
  done.add_rp_code("0");
  out.push_back(WsFrame::binary(done.SerializeAsString()));
  return out;
}

// Replaces the whole script, including the pending next answer. order_next changes just that
// answer, which waits through queries until an order request uses it.
void RithmicFake::order_script(RithmicOrderScript s) {
  std::lock_guard lk(st_->mu);
  st_->orders = s;
}
void RithmicFake::order_next(RithmicOrderScript::Next n) {
  std::lock_guard lk(st_->mu);
  st_->orders.next = n;
}

}  // namespace fakes
