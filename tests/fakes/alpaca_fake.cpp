/*
 * Imitates a brokerage over HTTP and a trade stream over WebSocket, with canned data plus a little
 * remembered state. The three HTTP servers send their requests to one function, which checks the
 * key pair, records the call, picks an answer and then reports the log line. Closing a position
 * creates an order that later lookups and listings can find and a test can alter. One mutex guards
 * the recorded calls, the settings and these orders, so test threads may change them while
 * requests are being served.
 */
#include "fakes/alpaca_fake.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace fakes {

namespace {

// Turns %XX escapes into bytes, so a symbol or id taken from the path can be compared with the
// stored text: "BRK%2FB" becomes "BRK/B". A percent sign with fewer than two characters after it
// is copied as it stands. A plus sign is left alone, since this is for paths and not for form
// data.
std::string pct_decoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Amounts are strings, as the real service writes money, so a client has to parse them; only the
// day-trader flag is a JSON boolean.
Json account() {
  return {
      {"id", "acct-1"},     {"account_number", "PA1TEST"}, {"status", "ACTIVE"},         {"currency", "USD"},
      {"cash", "50000.25"}, {"equity", "100250.5"},        {"buying_power", "200500.5"}, {"pattern_day_trader", false}};
}

// The figures of the short position agree with each other: -12 at 187.5 is -2250, the loss is -12
// * (187.5 - 186.25) = -15, and -15 over the cost of 2235 is -0.0067. Change one and the others
// must follow.
Json positions() {
  return Json::array({{{"asset_id", "a-aapl"},
                       {"symbol", "AAPL"},
                       {"exchange", "NASDAQ"},
                       {"qty", "-12"},
                       {"side", "short"},
                       {"avg_entry_price", "186.25"},
                       {"current_price", "187.5"},
                       {"market_value", "-2250"},
                       {"unrealized_pl", "-15"},
                       {"unrealized_plpc", "-0.0067"}}});
}

// The two orders cover both ways of sizing: one has qty with a null notional, the other notional
// with a null qty. Their created_at values, 14:00 and 14:05, are what the status=all listing
// filters and sorts on.
Json open_orders() {
  return Json::array({{{"id", "ord-aapl"},
                       {"client_order_id", "c-1"},
                       {"symbol", "AAPL"},
                       {"side", "buy"},
                       {"qty", "5"},
                       {"notional", nullptr},
                       {"type", "limit"},
                       {"time_in_force", "day"},
                       {"status", "new"},
                       {"filled_qty", "0"},
                       {"limit_price", "180"},
                       {"stop_price", nullptr},
                       {"created_at", "2024-03-06T14:00:00.5Z"}},
                      {{"id", "ord-msft"},
                       {"client_order_id", "c-2"},
                       {"symbol", "MSFT"},
                       {"side", "buy"},
                       {"qty", nullptr},
                       {"notional", "1000"},
                       {"type", "market"},
                       {"time_in_force", "day"},
                       {"status", "accepted"},
                       {"filled_qty", "0"},
                       {"limit_price", nullptr},
                       {"stop_price", nullptr},
                       {"created_at", "2024-03-06T14:05:00.5Z"}}});
}

// Each bar is one higher than the one before, so a test can tell them apart: the second opens at
// 188, closes at 188.25 and has volume 1100.
Json bars() {
  Json list = Json::array();
  const char* times[] = {"2024-03-06T14:30:00Z", "2024-03-06T14:31:00Z", "2024-03-06T14:32:00Z"};
  for (int i = 0; i < 3; ++i)
    list.push_back({{"t", times[i]},
                    {"o", 187.0 + i},
                    {"h", 187.5 + i},
                    {"l", 186.5 + i},
                    {"c", 187.25 + i},
                    {"v", 1000 + 100 * i},
                    {"n", 10},
                    {"vw", 187.1 + i}});
  return list;
}

}  // namespace

// The label given to serve decides which key pair a server accepts and which routes it has. The
// handlers hold this pointer, so the object must stay in place while its servers run.
AlpacaFake::AlpacaFake() {
  paper_.fallback([this](const Req& r) { return serve("paper", r); });
  live_.fallback([this](const Req& r) { return serve("live", r); });
  data_.fallback([this](const Req& r) { return serve("data", r); });
  stream_.on_message([](const WsFrame& f) -> std::vector<WsFrame> {
    if (!f.is_text()) return {};
    const std::string paper =
        std::string(R"({"action":"auth","key":")") + kPaperKey + R"(","secret":")" + kPaperSecret + R"("})";
    const std::string live =
        std::string(R"({"action":"auth","key":")") + kLiveKey + R"(","secret":")" + kLiveSecret + R"("})";
    // Anything that starts like an auth text gets a verdict, so a wrong key, a different field
    // order or extra spaces end in the error frame and not in silence.
    if (f.data.rfind(R"({"action":"auth")", 0) == 0) {
      if (f.data == paper || f.data == live) return {WsFrame::text(R"([{"T":"success","msg":"authenticated"}])")};
      return {WsFrame::text(R"([{"T":"error","code":402,"msg":"auth failed"}])")};
    }
    // Any other text that differs from this one by even a byte gets no reply.
    if (f.data != R"({"action":"subscribe","trades":["AAPL"]})") return {};
    // The trades travel as one JSON array in one frame, so a client must handle several messages
    // per frame. Doubled braces are literal braces to fmt; the first pass fills in i 1, price 10
    // and size 1.
    std::string burst = "[";
    const double prices[] = {10, 12, 9, 11, 10.5};
    for (int i = 0; i < 5; ++i) {
      if (i > 0) burst += ",";
      burst += fmt::format(R"({{"T":"t","S":"AAPL","i":{},"x":"V","p":{},"s":{},"t":"2024-03-01T14:30:05.100Z"}})",
                           i + 1, prices[i], i + 1);
    }
    burst += "]";
    return {WsFrame::text(R"([{"T":"subscription","trades":["AAPL"]}])"), WsFrame::text(burst)};
  });
}

void AlpacaFake::stream_error() { stream_.push(WsFrame::text(R"([{"T":"error","code":402,"msg":"auth failed"}])")); }

void AlpacaFake::stream_last_trade() {
  stream_.push(WsFrame::text(R"([{"T":"t","S":"AAPL","i":6,"x":"V","p":10.25,"s":2,"t":"2024-03-01T14:30:05.300Z"}])"));
}

AlpacaFake::~AlpacaFake() = default;

// Returns a copy, so the caller can walk it while new requests are still being recorded.
std::vector<AlpacaFake::Call> AlpacaFake::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

void AlpacaFake::on_line(std::function<void(const std::string&)> fn) {
  std::lock_guard lk(mu_);
  on_line_ = std::move(fn);
}

void AlpacaFake::order_delay(Millis d) {
  std::lock_guard lk(mu_);
  order_delay_ = d;
}

// The key is method, space and path, such as "GET /v2/account". Erasing the old entry first
// matters because serve takes the first match, which would otherwise still be the earlier answer.
void AlpacaFake::answer(const std::string& method, const std::string& path, Resp r) {
  std::lock_guard lk(mu_);
  std::erase_if(overrides_, [&](const auto& o) { return o.first == method + " " + path; });
  overrides_.emplace_back(method + " " + path, std::move(r));
}

// Answers one request. The order of the checks is the rule: bad keys give 401 even on an
// overridden route, an override beats the built-in answers, and the data server's routes are kept
// apart from the trading ones.
Resp AlpacaFake::serve(const std::string& server, const Req& r) {
  const std::string key = r.header("APCA-API-KEY-ID");
  const std::string secret = r.header("APCA-API-SECRET-KEY");
  const bool paper_pair = key == kPaperKey && secret == kPaperSecret;
  const bool live_pair = key == kLiveKey && secret == kLiveSecret;
  // The data server takes either complete pair, but a key of one pair with the secret of the other
  // fails everywhere.
  const bool ok = server == "paper" ? paper_pair : server == "live" ? live_pair : (paper_pair || live_pair);

  Call c;
  c.server = server;
  c.method = r.method;
  c.target = r.target;
  c.path = r.path;
  c.body = r.body;
  c.auth_ok = ok;
  c.line =
      "fake_alpaca: " + server + " " + r.method + " " + r.target + " body=" + r.body + " auth=" + (ok ? "ok" : "bad");

  std::function<void(const std::string&)> notify;
  Resp out;
  {
    std::lock_guard lk(mu_);
    // Recorded before the keys are judged, so refused requests show up in calls() too, with
    // auth_ok false.
    calls_.push_back(c);
    // Copied here and called after the lock is released, so the callback may itself use calls() or
    // the setters without deadlock.
    notify = on_line_;
    const std::string route = r.method + " " + r.path;
    auto over = std::find_if(overrides_.begin(), overrides_.end(), [&](const auto& o) { return o.first == route; });
    if (!ok) {
      out = Resp::json({{"message", "request is not authorized"}}, 401);
    } else if (over != overrides_.end()) {
      out = over->second;
    } else if (server == "data") {
      static const std::string kStocks = "/v2/stocks/";
      const bool stocks = r.path.rfind(kStocks, 0) == 0;
      const std::string rest = stocks ? r.path.substr(kStocks.size()) : std::string();
      if (r.method == "GET" && rest == "AAPL/snapshot") {
        out = Resp::json(
            {{"symbol", "AAPL"},
             {"latestTrade", {{"t", "2024-03-06T20:59:59Z"}, {"p", 187.5}, {"s", 100}}},
             {"latestQuote", {{"t", "2024-03-06T20:59:59Z"}, {"bp", 187.4}, {"ap", 187.6}, {"bs", 2}, {"as", 3}}},
             {"minuteBar", {{"c", 187.5}}},
             {"dailyBar", {{"o", 185.5}, {"h", 189}, {"l", 185}, {"c", 188}, {"v", 1000000}}},
             {"prevDailyBar", {{"o", 184}, {"h", 186}, {"l", 183}, {"c", 185}, {"v", 900000}}}});
      } else if (r.method == "GET" && rest == "PRE/snapshot") {
        out = Resp::json({{"symbol", "PRE"},
                          {"latestTrade", {{"t", "2024-03-07T12:00:00Z"}, {"p", 190}}},
                          {"prevDailyBar", {{"c", 185}}}});
      } else if (r.method == "GET" && rest == "AAPL/bars") {
        Json list = bars();
        // A descending request gets just the newest bar, 14:32, whatever limit it names.
        if (r.param("sort") == std::optional<std::string>("desc")) list = Json::array({list.back()});
        out = Resp::json({{"bars", list}, {"symbol", "AAPL"}, {"next_page_token", nullptr}});
      } else {
        out = Resp::json({{"message", "not found"}}, 404);
      }
    } else if (r.method == "GET" && r.path == "/v2/account") {
      out = Resp::json(account());
    } else if (r.method == "GET" && r.path == "/v2/positions") {
      out = Resp::json(positions());
    } else if (r.method == "GET" && r.path == "/v2/orders" && r.param("status") == std::optional<std::string>("all")) {
      // Created in or after the second `after` names (Alpaca's is exclusive to the
      // fraction), on one of `symbols`, oldest first.
      const std::string after = r.param("after").value_or("").substr(0, 19);
      // Commas on both ends make the search match whole symbols: "A" is not found in
      // ",AAPL,MSFT,". With no symbols given this is ",,", which turns the filter off.
      const std::string symbols = "," + r.param("symbols").value_or("") + ",";
      Json all = open_orders();
      for (const auto& [id, o] : orders_) all.push_back(o);
      Json list = Json::array();
      for (const auto& o : all) {
        const std::string at = o["created_at"].get<std::string>();
        if (at.substr(0, 19) < after) continue;
        if (symbols != ",," && symbols.find("," + o["symbol"].get<std::string>() + ",") == std::string::npos) continue;
        list.push_back(o);
      }
      // The map yields closing orders by id text, where "close-10" comes before "close-2", so age
      // has to be sorted out here. Comparing as text works while the timestamps share one layout
      // and zone.
      std::stable_sort(list.begin(), list.end(), [](const Json& x, const Json& y) {
        return x["created_at"].get<std::string>() < y["created_at"].get<std::string>();
      });
      out = Resp::json(list);
    } else if (r.method == "GET" && r.path == "/v2/orders") {
      out = Resp::json(open_orders());
    } else if (r.method == "POST" && r.path == "/v2/orders") {
      // With exceptions turned off, a malformed body parses to a discarded value, which is not an
      // object and so gets the 400.
      Json in = Json::parse(r.body, nullptr, false);
      if (!in.is_object()) {
        out = Resp::json({{"message", "invalid body"}}, 400);
      } else if (in.value("symbol", "") == "WASH") {
        out = Resp::json({{"message", "potential wash trade detected. use complex orders"}}, 403);
      } else if (in.value("symbol", "") == "GW502") {
        out = Resp::text("<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>", 502);
      } else if (in.value("symbol", "") == "GW500") {
        out = Resp::text("upstream connect error or disconnect/reset before headers", 500);
      } else if (in.value("symbol", "") == "GARBLED") {
        out = Resp::text("<html><body>OK</body></html>", 200);
      } else {
        // Echoes a field with the JSON type the client sent, or null when it was left out.
        auto text = [&](const char* k) { return in.contains(k) ? in[k] : Json(nullptr); };
        out = Resp::json({{"id", "ord-" + std::to_string(next_order_++)},
                          {"client_order_id", text("client_order_id")},
                          {"symbol", text("symbol")},
                          {"side", text("side")},
                          {"qty", text("qty")},
                          {"type", text("type")},
                          {"time_in_force", text("time_in_force")},
                          {"status", "accepted"},
                          {"filled_qty", "0"},
                          {"limit_price", text("limit_price")},
                          {"stop_price", nullptr}});
      }
      // Applies to refusals as well as accepted orders, but not to an overridden answer, which is
      // chosen earlier.
      out.after(order_delay_);
    } else if (r.method == "DELETE" && r.path.rfind("/v2/positions/", 0) == 0) {
      // Alpaca closes with a market order and answers it; a symbol not held is a 404.
      const std::string symbol = pct_decoded(r.path.substr(std::strlen("/v2/positions/")));
      const Json held = positions();
      auto it = std::find_if(held.begin(), held.end(), [&](const Json& p) { return p["symbol"] == symbol; });
      if (it == held.end()) {
        out = Resp::json({{"code", 40410000}, {"message", "position not found: " + symbol}}, 404);
      } else {
        const std::string qty = (*it)["qty"].get<std::string>();
        const bool short_side = (*it)["side"] == "short";
        // Closing trades the opposite way for the absolute quantity: the short "-12" becomes a buy
        // of "12", the minus sign cut off as text. The number in the id comes from the counter
        // that new orders use too, so a close after ord-1 is close-2.
        Json o = {{"id", "close-" + std::to_string(next_order_++)},
                  {"client_order_id", "close-client"},
                  {"symbol", symbol},
                  {"side", short_side ? "buy" : "sell"},
                  {"qty", short_side ? qty.substr(1) : qty},
                  {"type", "market"},
                  {"time_in_force", "day"},
                  {"status", "accepted"},
                  {"filled_qty", "0"},
                  {"limit_price", nullptr},
                  {"stop_price", nullptr},
                  {"created_at", close_time_}};
        // Stored before the answer is chosen, so even when that answer is lost a client can still
        // discover the order through the listing.
        orders_[o["id"].get<std::string>()] = o;
        out = lost_ == Lost::Dropped    ? Resp::close()
              : lost_ == Lost::Nameless ? Resp::json(Json::object())
                                        : Resp::json(o);
      }
    } else if (r.method == "GET" && r.path.rfind("/v2/orders/", 0) == 0) {
      const std::string id = pct_decoded(r.path.substr(std::strlen("/v2/orders/")));
      auto it = orders_.find(id);
      if (it == orders_.end())
        out = Resp::json({{"code", 40410000}, {"message", "order not found for " + id}}, 404);
      else
        out = Resp::json(it->second);
    } else if (r.method == "DELETE" && r.path.rfind("/v2/orders/", 0) == 0) {
      out = Resp::json(Json::object());
    } else {
      out = Resp::json({{"message", "endpoint not found"}}, 404);
    }
  }
  if (notify) notify(c.line);
  return out;
}

void AlpacaFake::close_time(std::string rfc3339) {
  std::lock_guard lk(mu_);
  close_time_ = std::move(rfc3339);
}

// Stays in force for later closes until it is set again; None brings the normal answers back.
void AlpacaFake::lose_close_answers(Lost how) {
  std::lock_guard lk(mu_);
  lost_ = how;
}

// Changes the stored order, so the next lookup or listing shows the new state. An id that no close
// has produced is ignored.
void AlpacaFake::order_fate(const std::string& id, const std::string& status, const std::string& filled_qty) {
  std::lock_guard lk(mu_);
  auto it = orders_.find(id);
  if (it == orders_.end()) return;
  it->second["status"] = status;
  it->second["filled_qty"] = filled_qty;
}

}  // namespace fakes
