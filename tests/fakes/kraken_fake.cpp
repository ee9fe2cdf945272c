/*
 * Imitates three Kraken hosts with HTTP servers whose fallbacks all lead to serve, tagged "live",
 * "demo" or "spot". Public market-data paths are answered first and without a key; other requests
 * must pass the key, nonce and signature check, then get a scripted override, a fixed answer or
 * one built from orders_. A sendorder call adds to orders_, order_fate changes an entry, and
 * orders/status and fills report it. The servers and the test share this state, the call log and
 * the last nonce under mu_. The line callback runs after that lock is released.
 */
#include "fakes/kraken_fake.hpp"

#include <chrono>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace fakes {

namespace {

// EVP_EncodeBlock writes four characters per started group of three bytes plus a closing NUL,
// hence the extra byte. A 64-byte MAC needs 4 * 22 + 1 = 89 bytes and is trimmed to 88 characters.
std::string b64(const unsigned char* p, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(len > 0 ? static_cast<std::size_t>(len) : 0);
  return out;
}

// EVP_DecodeBlock counts "=" padding as decoded zero bytes, so they are taken off afterwards.
// "TQ==" decodes to length 3 with two pads, leaving one byte. Malformed input gives an empty
// string.
std::string unb64(const std::string& s) {
  std::string out(3 * s.size() / 4 + 3, '\0');
  int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (len < 0) return {};
  std::size_t pad = 0;
  if (!s.empty() && s.back() == '=') ++pad;
  if (s.size() > 1 && s[s.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(len) - pad);
  return out;
}

// Gives the position rather than the value because serve also checks the order of the headers.
// Names compare without case, the first match wins, and -1 means absent.
int header_index(const Pairs& h, const std::string& name) {
  for (std::size_t i = 0; i < h.size(); ++i)
    if (h[i].first.size() == name.size() &&
        std::equal(name.begin(), name.end(), h[i].first.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return static_cast<int>(i);
  return -1;
}

// Nineteen digits fit in 64 unsigned bits, so stoull can't overflow here. The character check also
// refuses signs and spaces, which stoull would let through.
std::optional<unsigned long long> digits(const std::string& s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoull(s);
}

// A missing field and an empty one both give "", so callers can't tell them apart.
std::string form_value(const Req& r, const std::string& key) {
  for (const auto& [k, v] : r.form())
    if (k == key) return v;
  return {};
}

}  // namespace

// Computes the signature a client must send: SHA-256 over post data, nonce and path joined in that
// order, then HMAC-SHA-512 of the raw digest, keyed with the decoded secret, then base64. Hashing
// the hex form of the digest, or using the secret undecoded, would give a different value.
std::string KrakenFake::authent(const std::string& secret_b64, const std::string& post_data, const std::string& nonce,
                                const std::string& path) {
  std::string message = post_data + nonce + path;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
  std::string key = unb64(secret_b64);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), digest, sizeof digest, mac, &len);
  return b64(mac, len);
}

// No routes are registered, so each method and path reaches serve. The lambdas hold this, so the
// object must stay at its address while the servers run.
KrakenFake::KrakenFake() {
  live_.fallback([this](const Req& r) { return serve("live", r); });
  demo_.fallback([this](const Req& r) { return serve("demo", r); });
  spot_.fallback([this](const Req& r) { return serve("spot", r); });
}

KrakenFake::~KrakenFake() = default;

// Returns a copy, so the test can walk it while more calls arrive.
std::vector<KrakenFake::Call> KrakenFake::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

std::size_t KrakenFake::call_count() const {
  std::lock_guard lk(mu_);
  return calls_.size();
}

// The callback is copied out under the lock and called without it, so it may call back into this
// object, for example calls(). It runs on the thread serving the request, before the answer is
// sent.
void KrakenFake::on_line(std::function<void(const std::string&)> fn) {
  std::lock_guard lk(mu_);
  on_line_ = std::move(fn);
}

// Applies to each built-in sendorder answer, refusals and gateway errors included, but not to one
// set through answer().
void KrakenFake::sendorder_delay(Millis d) {
  std::lock_guard lk(mu_);
  sendorder_delay_ = d;
}

// The order is still stored when its answer is lost, so a client can find it afterwards through
// orders/status or fills.
void KrakenFake::lose_sendorder_answers(Lost how) {
  std::lock_guard lk(mu_);
  lost_ = how;
}

void KrakenFake::public_delay(Millis d) {
  std::lock_guard lk(mu_);
  public_delay_ = d;
}

// The endpoint is the path after "/derivatives/api/v3/", such as "orders/status", and matches
// whatever the method. The answer stays in force for later calls. It comes after the
// authentication check, so a badly signed request still gets 401, and an overridden sendorder
// stores no order.
void KrakenFake::answer(const std::string& endpoint, Resp r) {
  std::lock_guard lk(mu_);
  // A later answer for the same endpoint stands in place of the earlier one.
  std::erase_if(overrides_, [&](const auto& o) { return o.first == endpoint; });
  overrides_.emplace_back(endpoint, std::move(r));
}

// No value means the request isn't a public one and goes on to the key check. Nothing here touches
// shared members, so it runs without mu_.
std::optional<Resp> KrakenFake::serve_public(const std::string& env, const Req& r) {
  static const std::string kCharts = "/api/charts/v1/trade/";
  if (env == "live" && r.method == "GET" && r.path.rfind(kCharts, 0) == 0) {
    // For "/api/charts/v1/trade/PF_XBTUSD/1m" the rest is "PF_XBTUSD/1m", split into the product
    // and "/1m". Another interval isn't treated as public.
    std::string rest = r.path.substr(kCharts.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos || rest.substr(slash) != "/1m") return std::nullopt;
    const std::string product = rest.substr(0, slash);
    // Stays empty for a product not named below, which gives a successful answer with no candles.
    Json candles = Json::array();
    if (product == "PF_XBTUSD") {
      candles.push_back({{"time", 1714564800000},
                         {"open", "65000.5"},
                         {"high", "65010.0"},
                         {"low", "64990.0"},
                         {"close", "65005.5"},
                         {"volume", "12.5"}});
      candles.push_back({{"time", 1714564860000},
                         {"open", "65005.5"},
                         {"high", "65020.0"},
                         {"low", "65000.0"},
                         {"close", "65015.0"},
                         {"volume", "3.25"}});
      candles.push_back({{"time", 1714564920000},
                         {"open", "65015.0"},
                         {"high", "65015.0"},
                         {"low", "64995.5"},
                         {"close", "64998.0"},
                         {"volume", 0}});  // a quiet minute, written as a number as Kraken does
    } else if (product == "PF_BADUSD") {
      // The open price is a number here where the good candles carry a string, so a reader's
      // handling of the wrong type can be tested.
      candles.push_back({{"time", 1714564800000},
                         {"open", 65000.5},
                         {"high", "65010.0"},
                         {"low", "64990.0"},
                         {"close", "65005.5"},
                         {"volume", "12.5"}});
    }
    return Resp::json({{"candles", candles}, {"more_candles", false}});
  }
  if (env == "spot" && r.method == "GET" && r.path == "/0/public/OHLC") {
    const std::string pair = r.param("pair").value_or("");
    if (pair.empty()) return Resp::json({{"error", Json::array({"EGeneral:Invalid arguments"})}});
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Integer division rounds down to midnight UTC: 1714564800 / 86400 is 19844, and times 86400
    // gives 1714521600.
    const long long today = now / 86400 * 86400;
    Json rows = Json::array();
    const char* closes[] = {"64000.5", "65000.5", "65500.0"};
    for (int i = 0; i < 3; ++i) {
      // The rows run from oldest to newest: i = 0 is two days ago, i = 2 is today, so the last row
      // is a day still in progress.
      const long long day = today - (2 - i) * 86400LL;
      rows.push_back(Json::array({day, "63500.0", "66000.0", "63000.0", closes[i], "64500.0", "1234.5", 5000 + i}));
    }
    // The rows are filed under the pair exactly as the client wrote it, and any non-empty pair
    // gets the same prices.
    return Resp::json({{"error", Json::array()}, {"result", {{pair, rows}, {"last", today}}}});
  }
  return std::nullopt;
}

Resp KrakenFake::serve(const std::string& env, const Req& r) {
  static const std::string kBase = "/derivatives";
  static const std::string kApi = "/derivatives/api/v3/";
  Call c;
  c.env = env;
  c.method = r.method;
  c.target = r.target;
  c.path = r.path;
  c.body = r.body;
  c.headers = r.headers;

  // Public calls are logged with auth=none and neither need a nonce nor move last_nonce_.
  if (auto pub = serve_public(env, r)) {
    c.line = "fake_kraken: " + env + " " + r.method + " " + r.target + " body=" + r.body + " auth=none";
    std::function<void(const std::string&)> notify;
    {
      std::lock_guard lk(mu_);
      calls_.push_back(c);
      notify = on_line_;
      // Read under the lock because the test may change the delay while requests are served.
      pub->after(public_delay_);
    }
    if (notify) notify(c.line);
    return *pub;
  }

  // The check, as Kraken makes it.
  const int ki = header_index(r.headers, "APIKey");
  const int ai = header_index(r.headers, "Authent");
  const int ni = header_index(r.headers, "Nonce");
  std::function<void(const std::string&)> notify;
  Resp out;
  {
    // Held from the nonce check to the stored order, so that two servers handling requests at once
    // can't both accept the same nonce or mix up the log.
    std::lock_guard lk(mu_);
    // An absent header is -1, so this chain proves that all three are present as well as in the
    // order APIKey, Authent, Nonce. Its short circuit also keeps a negative index out of the
    // headers.
    bool ok = ki >= 0 && ai > ki && ni > ai && r.headers[ki].second == kKey && r.path.rfind(kApi, 0) == 0;
    auto nonce = ni >= 0 ? digits(r.headers[ni].second) : std::nullopt;
    // The nonce must rise strictly, across all three servers together: after 100, another 100 is
    // refused and 101 passes.
    ok = ok && nonce && *nonce > last_nonce_;
    // An exact comparison, so a content type with a charset added fails the check.
    if (ok && r.method == "POST") ok = r.header("Content-Type") == "application/x-www-form-urlencoded";
    if (ok) {
      // A POST signs its raw body and a GET its query without the "?", both as sent: decoding them
      // or reordering fields would change the hash.
      const std::string post_data = r.method == "POST" ? r.body : r.query;
      // The signed path leaves out the base, so "/derivatives/api/v3/sendorder" is signed as
      // "/api/v3/sendorder". The prefix check above guarantees the path is long enough to cut.
      ok = r.headers[ai].second == authent(kSecret, post_data, r.headers[ni].second, r.path.substr(kBase.size()));
    }
    // A refused request doesn't use up its nonce: after 100, a badly signed 101 leaves 100 in
    // place, and a correct 101 still passes.
    if (ok) last_nonce_ = *nonce;
    c.auth_ok = ok;
    c.line =
        "fake_kraken: " + env + " " + r.method + " " + r.target + " body=" + r.body + " auth=" + (ok ? "ok" : "bad");
    calls_.push_back(c);
    notify = on_line_;

    const std::string endpoint = r.path.rfind(kApi, 0) == 0 ? r.path.substr(kApi.size()) : std::string();
    if (!ok) {
      out = Resp::json(
          {{"result", "error"}, {"error", "authenticationError"}, {"serverTime", "2024-05-01T12:00:00.000Z"}}, 401);
    } else if (auto it = std::find_if(overrides_.begin(), overrides_.end(),
                                      [&](const auto& o) { return o.first == endpoint; });
               it != overrides_.end()) {
      out = it->second;
    } else if (r.method == "GET" && endpoint == "accounts") {
      // The figures agree with each other: balance 10000.75 plus pnl 249.75 is the portfolio value
      // 10250.5.
      out = Resp::json({{"result", "success"},
                        {"accounts",
                         {{"flex",
                           {{"type", "multiCollateralMarginAccount"},
                            {"currency", "USD"},
                            {"portfolioValue", 10250.5},
                            {"availableMargin", 9000.25},
                            {"balanceValue", 10000.75},
                            {"pnl", 249.75}}}}},
                        {"serverTime", "2024-05-01T12:00:00.000Z"}});
    } else if (r.method == "GET" && endpoint == "openpositions") {
      // The size is positive for a short position too, so a reader must take the direction from
      // side.
      out = Resp::json({{"result", "success"},
                        {"openPositions", Json::array({{{"side", "short"},
                                                        {"symbol", "PF_XBTUSD"},
                                                        {"price", 65000.5},
                                                        {"fillTime", "2024-05-01T11:00:00.000Z"},
                                                        {"size", 2},
                                                        {"unrealizedFunding", 0.0125},
                                                        {"unrealizedPnl", -12.5}}})},
                        {"serverTime", "2024-05-01T12:00:00.000Z"}});
    } else if (r.method == "GET" && endpoint == "openorders") {
      // A fixed list: orders placed through sendorder don't appear here. Its filledSize of 1
      // matches the one fill of ord-0 that the fills endpoint reports.
      out = Resp::json({{"result", "success"},
                        {"openOrders", Json::array({{{"order_id", "ord-0"},
                                                     {"symbol", "PF_ETHUSD"},
                                                     {"side", "buy"},
                                                     {"orderType", "lmt"},
                                                     {"limitPrice", 3000.5},
                                                     {"unfilledSize", 3},
                                                     {"filledSize", 1},
                                                     {"status", "untouched"},
                                                     {"receivedTime", "2024-05-01T11:30:00.000Z"}}})},
                        {"serverTime", "2024-05-01T12:00:00.000Z"}});
    } else if (r.method == "POST" && endpoint == "sendorder") {
      // The symbol picks the outcome. The special symbols below get their failure without an order
      // being stored, so a later status query finds nothing for them.
      const std::string symbol = form_value(r, "symbol");
      if (symbol == "PF_GW504") {
        out = Resp::text("<html><body><h1>504 Gateway Time-out</h1></body></html>", 504);
      } else if (symbol == "PF_GW502") {
        out = Resp::text("<html><body><h1>502 Bad Gateway</h1></body></html>", 502);
      } else if (symbol == "PF_GARBLED") {
        // Status 200 with JSON cut off in the middle: the client can't tell from it whether the
        // order was placed.
        out = Resp::text("{\"result\":\"success\",\"sendStatus\":{\"order_id\":", 200);
      } else if (symbol == "PF_BUSY") {
        out = Resp::json({{"result", "error"}, {"error", "apiLimitExceeded"}}, 429);
      } else if (symbol == "PF_REFUSE") {
        // The refusal sits in sendStatus while the HTTP status and result both report success, so
        // a client that checks just those would take it for a placed order.
        out = Resp::json(
            {{"result", "success"},
             {"sendStatus", {{"status", "insufficientAvailableFunds"}, {"receivedTime", "2024-05-01T12:00:00.000Z"}}},
             {"serverTime", "2024-05-01T12:00:00.000Z"}});
      } else {
        const std::string id = "ord-" + std::to_string(next_order_++);
        // A missing or non-numeric size becomes 0 rather than an exception.
        const double size = std::strtod(form_value(r, "size").c_str(), nullptr);
        // Stored before the answer is chosen, with nothing filled and listed on; order_fate moves
        // it on from there.
        orders_[id] = Placed{symbol,
                             form_value(r, "side"),
                             form_value(r, "orderType"),
                             form_value(r, "cliOrdId"),
                             size,
                             0,
                             "ENTERED_BOOK",
                             true};
        out = Resp::json({{"result", "success"},
                          {"sendStatus",
                           {{"order_id", id},
                            {"status", "placed"},
                            {"receivedTime", "2024-05-01T12:00:00.000Z"},
                            {"orderEvents", Json::array({{{"type", "PLACE"},
                                                          {"order",
                                                           {{"orderId", id},
                                                            {"cliOrdId", form_value(r, "cliOrdId")},
                                                            {"type", form_value(r, "orderType")},
                                                            {"symbol", symbol},
                                                            {"side", form_value(r, "side")},
                                                            {"quantity", size},
                                                            {"filled", 0},
                                                            {"reduceOnly", form_value(r, "reduceOnly") == "true"},
                                                            {"timestamp", "2024-05-01T12:00:00.000Z"},
                                                            {"lastUpdateTimestamp", "2024-05-01T12:00:00.000Z"}}}}})}}},
                          {"serverTime", "2024-05-01T12:00:00.000Z"}});
        // Both cases replace the answer after the order is stored. Dropped ends the connection
        // with no answer; Nameless reports "placed" but gives no order_id, so the client has to
        // look the order up by its cliOrdId.
        if (lost_ == Lost::Dropped) out = Resp::close();
        if (lost_ == Lost::Nameless)
          out = Resp::json({{"result", "success"},
                            {"sendStatus", {{"status", "placed"}, {"receivedTime", "2024-05-01T12:00:00.000Z"}}},
                            {"serverTime", "2024-05-01T12:00:00.000Z"}});
      }
      // A dropped answer waits too, since the HTTP server applies the delay before it closes the
      // connection.
      out.after(sendorder_delay_);
    } else if (r.method == "POST" && endpoint == "orders/status") {
      // Orders open, or whose last fill or cancel was a few seconds ago; no others.
      const std::string ids = form_value(r, "orderIds");
      const std::string client_ids = form_value(r, "cliOrdIds");
      Json list = Json::array();
      for (const auto& [id, o] : orders_) {
        // Each field is compared as one whole id, not as a list. The empty checks matter for
        // orders sent without a client id: a request that leaves out cliOrdIds would otherwise
        // match them all.
        const bool asked = (!ids.empty() && id == ids) || (!client_ids.empty() && o.client_id == client_ids);
        // An order with listed off is left out as if unknown, though its fills still show under
        // fills.
        if (!asked || !o.listed) continue;
        list.push_back({{"order",
                         {{"type", o.type},
                          {"orderId", id},
                          {"cliOrdId", o.client_id.empty() ? Json(nullptr) : Json(o.client_id)},
                          {"symbol", o.symbol},
                          {"side", o.side},
                          {"quantity", o.size},
                          {"filled", o.filled},
                          {"limitPrice", nullptr},
                          {"reduceOnly", true},
                          {"timestamp", "2024-05-01T12:00:00.000Z"},
                          {"lastUpdateTimestamp", "2024-05-01T12:00:01.000Z"}}},
                        {"status", o.status},
                        {"updateReason", nullptr},
                        {"error", nullptr}});
      }
      out = Resp::json({{"result", "success"}, {"serverTime", "2024-05-01T12:00:02.000Z"}, {"orders", list}});
    } else if (r.method == "GET" && endpoint == "fills") {
      // Each order's fills, one per unit filled, among another order's.
      Json fills = Json::array({{{"fill_id", "f-other"},
                                 {"symbol", "PF_ETHUSD"},
                                 {"side", "buy"},
                                 {"order_id", "ord-0"},
                                 {"size", 1},
                                 {"price", 3000.5},
                                 {"fillTime", "2024-05-01T11:31:00.000Z"},
                                 {"fillType", "maker"}}});
      // Built from the filled amount, whatever the listed flag. With filled 2, ord-7 gives
      // ord-7-f0 and ord-7-f1, each of size 1; the cast drops a fraction, so 2.5 gives two fills
      // as well.
      for (const auto& [id, o] : orders_)
        for (int i = 0; i < static_cast<int>(o.filled); ++i)
          fills.push_back({{"fill_id", id + "-f" + std::to_string(i)},
                           {"symbol", o.symbol},
                           {"side", o.side},
                           {"order_id", id},
                           {"cliOrdId", o.client_id},
                           {"size", 1},
                           {"price", 65000.5},
                           {"fillTime", "2024-05-01T12:00:01.000Z"},
                           {"fillType", "taker"}});
      out = Resp::json({{"result", "success"}, {"serverTime", "2024-05-01T12:00:02.000Z"}, {"fills", fills}});
    } else if (r.method == "POST" && endpoint == "cancelorder") {
      // The id "gone" gives notFound; any other is reported cancelled without a look in orders_.
      // The stored order doesn't change, so a test that wants the cancel to show in orders/status
      // calls order_fate.
      const std::string id = form_value(r, "order_id");
      if (id == "gone")
        out = Resp::json({{"result", "success"},
                          {"cancelStatus", {{"status", "notFound"}}},
                          {"serverTime", "2024-05-01T12:00:00.000Z"}});
      else
        out = Resp::json({{"result", "success"},
                          {"cancelStatus", {{"status", "cancelled"}, {"order_id", id}}},
                          {"serverTime", "2024-05-01T12:00:00.000Z"}});
    } else {
      // Reached by signed requests for an unknown endpoint, and for a known one with the wrong
      // method.
      out = Resp::json({{"result", "error"}, {"error", "apiLimitExceeded"}}, 404);
    }
  }
  // Called before the answer is returned, so the callback has seen the line by the time the client
  // gets its reply.
  if (notify) notify(c.line);
  return out;
}

// Sets what later orders/status and fills calls report, for example a fill that happens after the
// answer to sendorder was lost. The status text is passed on unchecked, filled is the new total
// rather than an increment, and an unknown id is ignored.
void KrakenFake::order_fate(const std::string& id, const std::string& status, double filled, bool listed) {
  std::lock_guard lk(mu_);
  auto it = orders_.find(id);
  if (it == orders_.end()) return;
  it->second.status = status;
  it->second.filled = filled;
  it->second.listed = listed;
}

}  // namespace fakes
