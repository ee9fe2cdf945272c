/*
 * Plays a DXLink feed over WebSocket with made-up market data. answer() handles each client
 * message, updates that connection's state and returns the reply frames, while a ticker thread
 * runs loop() and sends fresh rows for the subscriptions every 250 ms. Both share State with the
 * test's calls, guarded by mu. A client must authorise first, and a type's field list from
 * FEED_SETUP must be in place before data of that type flows, because the list decides what each
 * row holds.
 */
#include "fakes/dxlink_fake.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>

#include <nlohmann/json.hpp>

namespace fakes {

namespace {

using SJson = nlohmann::json;  // members sorted, as DXLink messages are written
using FieldLists = std::map<std::string, std::vector<std::string>>;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// At most this many candles in one burst (a year of minutes would be half a million).
constexpr std::int64_t kMaxBurst = 20000;

struct Channel {
  FieldLists fields;
  // Duplicates are kept, so a symbol added twice yields two rows per tick; a candle symbol added
  // again only replaces its fromTime.
  std::vector<std::pair<std::string, std::string>> entries;  // (type, symbol)
  std::map<std::string, std::int64_t> candles;               // candle symbol -> fromTime
};

struct ConnState {
  bool authorized = false;
  std::map<int, Channel> channels;
};

// Gives each symbol a steady price from 100.00 to 199.75 in quarter steps: a hash remainder of 10
// gives 102.50.
double base_price(const std::string& symbol) {
  return 100.0 + static_cast<double>(std::hash<std::string>{}(symbol) % 400) * 0.25;
}

// Requiring a digit on both sides skips letters of the root. In ".SPY250117P500" the P at index 2
// follows an S and is passed over; the one at index 10 stands between 7 and 5 and decides. A
// symbol without such a letter counts as not a put.
bool is_put(const std::string& symbol) {
  // .SPY250117P500: the letter after the six date digits.
  for (std::size_t i = 1; i + 1 < symbol.size(); ++i)
    if ((symbol[i] == 'P' || symbol[i] == 'C') && std::isdigit(static_cast<unsigned char>(symbol[i - 1])) &&
        std::isdigit(static_cast<unsigned char>(symbol[i + 1])))
      return symbol[i] == 'P';
  return false;
}

// Derives every number from the symbol and step, so tests can predict how rows move. At step 6
// wiggle is 0.25 * 2 = 0.5, size is 7 and volume is 16. wiggle peaks at 0.75, which keeps close
// within high. An unknown field gives 0.
SJson value(const std::string& type, const std::string& field, const std::string& symbol, std::int64_t t,
            std::int64_t step) {
  const bool option = !symbol.empty() && symbol[0] == '.';
  const double base = option ? 1.25 : base_price(symbol);
  const double wiggle = 0.25 * static_cast<double>(step % 4);
  if (field == "eventSymbol") return symbol;
  if (field == "time") return t;
  if (field == "price") return base + wiggle;
  if (field == "size") return 1 + step % 9;
  if (field == "tickDirection") return step % 2 ? "UP" : "ZERO_DOWN";
  if (field == "bidPrice") return base - 0.05;
  if (field == "askPrice") return base + 0.05;
  if (field == "bidSize" || field == "askSize") return 5;
  if (field == "open") return base;
  if (field == "high") return base + 0.75;
  if (field == "low") return base - 0.5;
  if (field == "close") return base + wiggle;
  if (field == "volume") return 10 + step % 7;
  if (field == "volatility") return 0.2;
  if (field == "delta") return is_put(symbol) ? -0.5 : 0.5;
  if (field == "gamma") return 0.01;
  if (field == "theta") return -0.05;
  if (field == "vega") return 0.1;
  if (field == "rho") return 0.01;
  if (field == "openInterest") return 1000;
  (void)type;
  return 0;
}

}  // namespace

struct DxlinkFake::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<int, ConnState> conns;
  // Everything received per connection, kept even after kill() clears conns.
  std::map<int, std::vector<std::string>> texts;
  int token_n = 1;
  bool silent = false, refuse = false, hold_config = false, close_after_burst = false, stop = false;
  std::optional<std::string> fail_setup;
  std::int64_t step = 0;

  // Reads token_n without locking, so the caller must hold mu.
  std::string token() const { return "dxlink-token-" + std::to_string(token_n); }

  // One FEED_DATA of `type` for these symbols on `ch`, rows by the channel's field list.
  static std::optional<std::string> data(int ch, const Channel& c, const std::string& type,
                                         const std::vector<std::string>& symbols, std::int64_t t, std::int64_t step) {
    // A type without a field list yields no frame, since its rows would have no columns.
    const auto f = c.fields.find(type);
    if (f == c.fields.end() || f->second.empty() || symbols.empty()) return std::nullopt;
    // Rows are laid end to end in one flat array: fields eventSymbol and price for symbols A and B
    // give A, its price, B, its price. The client splits them by the length of the field list.
    SJson values = SJson::array();
    for (const auto& s : symbols)
      for (const auto& name : f->second) values.push_back(value(type, name, s, t, step));
    return SJson{{"type", "FEED_DATA"}, {"channel", ch}, {"data", SJson::array({type, values})}}.dump();
  }

  // Builds the candle history for a channel: one frame per candle symbol, one row per minute from
  // its fromTime up to the current, still open minute.
  static std::vector<std::string> burst(int ch, const Channel& c) {
    std::vector<std::string> out;
    const std::int64_t now = now_ms();
    const auto f = c.fields.find("Candle");
    if (f == c.fields.end() || f->second.empty()) return out;
    for (const auto& [symbol, from] : c.candles) {
      // Rounds up to a full minute: 60001 becomes 120000, while 60000 stays.
      std::int64_t start = (from + 59999) / 60000 * 60000;
      // Moves an early start forward so that the current minute and the 19999 before it are the
      // most that is sent.
      start = std::max(start, now / 60000 * 60000 - (kMaxBurst - 1) * 60000);
      SJson values = SJson::array();
      std::int64_t i = 0;
      for (std::int64_t t = start; t <= now; t += 60000, ++i)
        for (const auto& name : f->second) values.push_back(value("Candle", name, symbol, t, i));
      // A start later than now produces no rows, and then no frame is sent for that symbol.
      if (values.empty()) continue;
      out.push_back(SJson{{"type", "FEED_DATA"}, {"channel", ch}, {"data", SJson::array({"Candle", values})}}.dump());
    }
    return out;
  }

  std::vector<WsFrame> answer(int conn, const WsFrame& f) {
    std::vector<WsFrame> out;
    if (!f.is_text()) return out;
    std::lock_guard lk(mu);
    // Recorded before the silent check and before parsing, so wait_for_text() also sees messages
    // that get no reply.
    texts[conn].push_back(f.data);
    cv.notify_all();
    if (silent) return out;
    // Parsing without exceptions turns bad JSON into a discarded value, which fails the
    // is_object() test below and is ignored.
    SJson m = SJson::parse(f.data, nullptr, false);
    if (!m.is_object() || !m.contains("type") || !m["type"].is_string()) return out;
    const std::string type = m["type"];
    const int ch = m.value("channel", 0);
    ConnState& cs = conns[conn];
    auto text = [&](SJson j) { out.push_back(WsFrame::text(j.dump())); };
    if (type == "SETUP") {
      text({{"type", "SETUP"},
            {"channel", 0},
            {"version", "1.0-fake"},
            {"keepaliveTimeout", 60},
            {"acceptKeepaliveTimeout", 60}});
      text({{"type", "AUTH_STATE"}, {"channel", 0}, {"state", "UNAUTHORIZED"}});
    } else if (type == "AUTH") {
      const bool ok = !refuse && m.value("token", std::string()) == token();
      // Overwritten on every AUTH, so a wrong token also takes away an authorisation granted
      // earlier.
      cs.authorized = ok;
      text({{"type", "AUTH_STATE"}, {"channel", 0}, {"state", ok ? "AUTHORIZED" : "UNAUTHORIZED"}});
    } else if (type == "CHANNEL_REQUEST" && cs.authorized) {
      // Creates the channel if it is new; requesting an open one again keeps its fields and
      // subscriptions.
      cs.channels[ch];
      text({{"type", "CHANNEL_OPENED"},
            {"channel", ch},
            {"service", "FEED"},
            {"parameters", m.value("parameters", SJson::object())}});
    } else if (type == "FEED_SETUP" && cs.authorized) {
      // Answers with the error before any field list is stored, so the channel keeps its previous
      // setup.
      if (fail_setup) {
        text({{"type", "ERROR"}, {"channel", ch}, {"error", "INVALID_MESSAGE"}, {"message", *fail_setup}});
        return out;
      }
      Channel& c = cs.channels[ch];
      if (m.contains("acceptEventFields") && m["acceptEventFields"].is_object())
        for (const auto& [t, names] : m["acceptEventFields"].items()) {
          // Replaces the list for this type only; types the message does not name keep their
          // earlier lists.
          c.fields[t].clear();
          for (const auto& n : names)
            if (n.is_string()) c.fields[t].push_back(n);
        }
      // The lists are already stored here, so data can flow although FEED_CONFIG is held back.
      if (hold_config) return out;
      SJson ef = SJson::object();
      for (const auto& [t, names] : c.fields) ef[t] = names;
      text({{"type", "FEED_CONFIG"},
            {"channel", ch},
            {"dataFormat", "COMPACT"},
            {"aggregationPeriod", m.value("acceptAggregationPeriod", SJson(0.1))},
            {"eventFields", ef}});
    } else if (type == "FEED_SUBSCRIPTION" && cs.authorized) {
      Channel& c = cs.channels[ch];
      // Handled before "add", so a message carrying both ends up with just the new subscriptions.
      if (m.value("reset", false)) {
        c.entries.clear();
        c.candles.clear();
      }
      if (m.contains("add") && m["add"].is_array())
        for (const auto& e : m["add"]) {
          if (!e.is_object() || !e.contains("type") || !e.contains("symbol")) continue;
          const std::string et = e["type"], sym = e["symbol"];
          if (et == "Candle")
            c.candles[sym] = e.value("fromTime", now_ms());
          else
            c.entries.emplace_back(et, sym);
        }
      // Covers all candle symbols of the channel, not just those added by this message.
      auto frames = burst(ch, c);
      for (auto& b : frames) out.push_back(WsFrame::text(std::move(b)));
      // Closes only if history was sent, so the client receives it before the connection ends.
      if (close_after_burst && !frames.empty()) out.push_back(WsFrame::close());
    }
    return out;
  }
};

DxlinkFake::DxlinkFake() : ws_(std::make_unique<WsServer>()), st_(std::make_shared<State>()) { start(); }
DxlinkFake::DxlinkFake(TlsCert cert) : ws_(std::make_unique<WsServer>(cert)), st_(std::make_shared<State>()) {
  start();
}

void DxlinkFake::start() {
  // The handler holds its own reference to State, so it does not depend on this object's st_
  // member staying alive.
  ws_->on_conn_message([st = st_](int conn, const WsFrame& f) { return st->answer(conn, f); });
  ticker_ = std::thread([this] { loop(); });
}

DxlinkFake::~DxlinkFake() {
  {
    std::lock_guard lk(st_->mu);
    // Set under mu so the ticker cannot miss it between testing the flag and going to sleep.
    st_->stop = true;
  }
  st_->cv.notify_all();
  // Joined before ws_ is reset, because loop() still pushes through it.
  ticker_.join();
  ws_.reset();
}

void DxlinkFake::loop() {
  std::unique_lock lk(st_->mu);
  for (;;) {
    // Releases mu while sleeping. Notifications from answer() only make it test stop again, so
    // they do not shorten the 250 ms.
    if (st_->cv.wait_for(lk, std::chrono::milliseconds(250), [&] { return st_->stop; })) return;
    // Silent ticks do not advance step, so the candle rhythm pauses as well.
    if (st_->silent) continue;
    const std::int64_t step = ++st_->step;
    const std::int64_t t = now_ms();
    const bool candle_update = step % 20 == 0;  // every 5 s
    std::vector<std::pair<int, std::string>> frames;
    for (const auto& [conn, cs] : st_->conns) {
      if (!cs.authorized) continue;
      for (const auto& [ch, c] : cs.channels) {
        // Groups symbols so that each type goes out as one frame per channel.
        std::map<std::string, std::vector<std::string>> by_type;
        for (const auto& [type, sym] : c.entries) by_type[type].push_back(sym);
        for (const auto& [type, syms] : by_type)
          if (auto d = State::data(ch, c, type, syms, t, step)) frames.emplace_back(conn, std::move(*d));
        if (candle_update && !c.candles.empty()) {
          std::vector<std::string> syms;
          for (const auto& [s, from] : c.candles) syms.push_back(s);
          // Rounding down to the minute makes the row update the current candle instead of opening
          // a new one: 125000 becomes 120000.
          if (auto d = State::data(ch, c, "Candle", syms, t / 60000 * 60000, step)) frames.emplace_back(conn, *d);
        }
      }
    }
    // Frames own their text, so they can be sent without mu, leaving answer() and the test's calls
    // free to take it.
    lk.unlock();
    for (auto& [conn, text] : frames) ws_->push_to(conn, WsFrame::text(std::move(text)));
    lk.lock();
  }
}

std::string DxlinkFake::token() const {
  std::lock_guard lk(st_->mu);
  return st_->token();
}

void DxlinkFake::kill() {
  {
    std::lock_guard lk(st_->mu);
    // Forgetting the connections first stops the ticker from building frames for them; a client
    // that reconnects must authorise and subscribe again.
    st_->conns.clear();
  }
  ws_->drop_all();
}

// Withdraws authorisation and moves to the next token, so "dxlink-token-1" is refused once
// "dxlink-token-2" is current. Channels and subscriptions stay, so ticks resume when the client
// sends the new token on the same connection.
void DxlinkFake::deauth() {
  std::vector<int> authorised;
  {
    std::lock_guard lk(st_->mu);
    for (auto& [conn, cs] : st_->conns)
      if (cs.authorized) {
        authorised.push_back(conn);
        cs.authorized = false;
      }
    ++st_->token_n;
  }
  for (int c : authorised)
    ws_->push_to(c, WsFrame::text(R"({"channel":0,"state":"UNAUTHORIZED","type":"AUTH_STATE"})"));
}

// Stops replies and ticks while messages are still recorded; push_data() and deauth() send
// regardless.
void DxlinkFake::silent(bool on) {
  std::lock_guard lk(st_->mu);
  st_->silent = on;
}
// Affects later AUTH messages only; connections already authorised stay so.
void DxlinkFake::refuse_auth(bool on) {
  std::lock_guard lk(st_->mu);
  st_->refuse = on;
}
void DxlinkFake::hold_feed_config(bool on) {
  std::lock_guard lk(st_->mu);
  st_->hold_config = on;
}
void DxlinkFake::close_after_burst(bool on) {
  std::lock_guard lk(st_->mu);
  st_->close_after_burst = on;
}
// nullopt restores normal setup replies.
void DxlinkFake::fail_feed_setup(std::optional<std::string> message) {
  std::lock_guard lk(st_->mu);
  st_->fail_setup = std::move(message);
}

// Sends the text unchanged to each authorised connection, whatever its subscriptions. The ids are
// collected under mu and the sending happens after it is released.
void DxlinkFake::push_data(const std::string& text) {
  std::vector<int> conns;
  {
    std::lock_guard lk(st_->mu);
    for (const auto& [conn, cs] : st_->conns)
      if (cs.authorized) conns.push_back(conn);
  }
  for (int c : conns) ws_->push_to(c, WsFrame::text(text));
}

std::vector<std::string> DxlinkFake::texts(int conn) const {
  std::lock_guard lk(st_->mu);
  auto it = st_->texts.find(conn);
  return it == st_->texts.end() ? std::vector<std::string>{} : it->second;
}

std::size_t DxlinkFake::authorized_connections() const {
  std::lock_guard lk(st_->mu);
  std::size_t n = 0;
  for (const auto& [conn, cs] : st_->conns) n += cs.authorized ? 1 : 0;
  return n;
}

// Searches everything received on this connection so far, so a match that arrived before the call
// returns true at once.
bool DxlinkFake::wait_for_text(int conn, const std::string& part, Millis timeout) const {
  std::unique_lock lk(st_->mu);
  return st_->cv.wait_for(lk, timeout, [&] {
    auto it = st_->texts.find(conn);
    if (it == st_->texts.end()) return false;
    for (const auto& t : it->second)
      if (t.find(part) != std::string::npos) return true;
    return false;
  });
}

}  // namespace fakes
