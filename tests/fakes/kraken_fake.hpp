#pragma once
// A fake of the Kraken Futures REST service: a live and a demo server on 127.0.0.1, each
// serving "/derivatives/api/v3/..." and checking every private call as Kraken does:
// the key, the Authent signature (SHA-256 of postData + Nonce + path without
// "/derivatives", HMAC-SHA-512 with the base64-decoded secret, base64), the header order
// APIKey, Authent, Nonce, the form content type of a POST and nonces that only rise.
// A call that fails the check gets 401 {"result":"error","error":"authenticationError"}.
//
//   fakes::KrakenFake fake;
//   lode::net::endpoints().set("kraken.futures_live", fake.live_url());
//   lode::net::endpoints().set("kraken.futures_demo", fake.demo_url());
//
// Canned answers: a flex account (USD, portfolioValue 10250.5, availableMargin 9000.25,
// balanceValue 10000.75, pnl 249.75); one position, PF_XBTUSD short 2 at 65000.5; one open
// order; sendorder "placed" with id "ord-N" ("insufficientAvailableFunds" for symbol
// PF_REFUSE; for PF_GW504 and PF_GW502 a gateway's HTML page with that status, for
// PF_GARBLED 200 with a cut-off body, for PF_BUSY 429 apiLimitExceeded); cancelorder
// "cancelled" ("notFound" for id "gone"). Every order placed is kept with its cliOrdId:
// "orders/status" (orderIds or cliOrdIds) lists it with Kraken's status ("ENTERED_BOOK" at
// first) while it is listed, and "fills" answers its fills, one of size 1 per unit filled
// (each with the order's cliOrdId), beside one of ord-0.
//
// The public market data, unsigned: the live server also answers the charts API,
// "/api/charts/v1/trade/{product}/1m" (PF_XBTUSD: three candles from 1714564800000, the
// first 65000.5/65010.0/64990.0/65005.5, volume 12.5; PF_BADUSD: a candle whose open is a
// number; any other product: none), and a third server, spot_url(), answers the spot
// "/0/public/OHLC?pair=P&interval=1440" with daily rows of the two UTC days before today
// and of today.
//   lode::net::endpoints().set("kraken.spot", fake.spot_url());
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"

namespace fakes {

class KrakenFake {
 public:
  static constexpr const char* kKey = "kraken-test-key";
  // The bytes 0x00..0x3f.
  static constexpr const char* kSecret =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw==";

  struct Call {
    std::string env;  // "live", "demo" or "spot"
    std::string method;
    std::string target;  // path and query
    std::string path;
    std::string body;
    Pairs headers;
    bool auth_ok = false;
    std::string line;  // "fake_kraken: demo POST /derivatives/api/v3/sendorder body=... auth=ok"
  };

  KrakenFake();
  ~KrakenFake();
  std::string live_url() const { return live_.url(); }
  std::string demo_url() const { return demo_.url(); }
  std::string spot_url() const { return spot_.url(); }

  std::vector<Call> calls() const;
  std::size_t call_count() const;
  // Called with each log line as a request arrives (before it is answered).
  void on_line(std::function<void(const std::string&)> fn);
  // Answers sendorder only after this delay (the order is still recorded at once).
  void sendorder_delay(Millis d);
  // How a sendorder's answer is lost, the order taken all the same: the connection dropped
  // before the answer, or a 200 whose sendStatus names no order_id.
  enum class Lost { None, Dropped, Nameless };
  void lose_sendorder_answers(Lost how);
  // Answers the unsigned market-data paths (the charts API) only after this delay.
  void public_delay(Millis d);
  // What became of a placed order: Kraken's status ("FULLY_EXECUTED", "CANCELLED",
  // "REJECTED"...), its filled size, and whether "orders/status" still lists it (Kraken
  // stops a few seconds after its last fill or cancel).
  void order_fate(const std::string& id, const std::string& status, double filled, bool listed = true);
  // Answers the endpoint (for example "accounts") with this instead of the canned answer,
  // after the check; a later call for the same endpoint replaces the earlier.
  void answer(const std::string& endpoint, Resp r);

  // Kraken's Authent, computed independently of the client.
  static std::string authent(const std::string& secret_b64, const std::string& post_data, const std::string& nonce,
                             const std::string& path);

 private:
  Resp serve(const std::string& env, const Req& r);
  // The unsigned market-data paths; nothing for any other path.
  std::optional<Resp> serve_public(const std::string& env, const Req& r);

  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::function<void(const std::string&)> on_line_;
  Millis sendorder_delay_{0};
  Lost lost_ = Lost::None;
  Millis public_delay_{0};
  std::vector<std::pair<std::string, Resp>> overrides_;
  unsigned long long last_nonce_ = 0;
  int next_order_ = 1;
  struct Placed {
    std::string symbol, side, type, client_id;
    double size = 0, filled = 0;
    std::string status;
    bool listed = true;
  };
  std::map<std::string, Placed> orders_;
  HttpServer live_;  // last: stopped first, while the state above still exists
  HttpServer demo_;
  HttpServer spot_;
};

}  // namespace fakes
