#pragma once
// A fake DXLink market-data server on 127.0.0.1 (ws://, or wss:// with a test certificate).
//   SETUP            -> SETUP, AUTH_STATE UNAUTHORIZED
//   AUTH             -> AUTH_STATE AUTHORIZED for the current token only, else UNAUTHORIZED
//   CHANNEL_REQUEST  -> CHANNEL_OPENED on that channel
//   FEED_SETUP       -> FEED_CONFIG echoing the accepted fields
//   FEED_SUBSCRIPTION-> one burst of one-minute candles per Candle entry, from its fromTime
//                       to now; then every 250 ms a Trade and Quote per symbol (Quote,
//                       Greeks and Summary for "." option symbols), a candle update every 5 s
// Rows follow the field lists the client asked for.
//
//   fakes::DxlinkFake dx;
//   tasty.quote_token([&] { return std::pair{dx.token(), dx.url()}; });
//   dx.deauth();   // UNAUTHORIZED to authorised connections; the next token differs
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/ws_server.hpp"

namespace fakes {

class DxlinkFake {
 public:
  DxlinkFake();
  explicit DxlinkFake(TlsCert cert);
  ~DxlinkFake();
  DxlinkFake(const DxlinkFake&) = delete;
  DxlinkFake& operator=(const DxlinkFake&) = delete;

  std::string url() const { return ws_->url("/dxlink"); }
  WsServer& ws() { return *ws_; }
  // The token AUTH must carry.
  std::string token() const;

  // Ends every connection without a close frame.
  void kill();
  // UNAUTHORIZED to every authorised connection; a new token from now on.
  void deauth();
  // Sends nothing at all (answers, data, bursts) while on.
  void silent(bool on = true);
  // AUTH is answered UNAUTHORIZED whatever the token.
  void refuse_auth(bool on = true);
  // FEED_SETUP gets no FEED_CONFIG.
  void hold_feed_config(bool on = true);
  // A close frame right after a subscription's candle burst: a history reader ends on it
  // rather than on a silence, whatever the machine's speed.
  void close_after_burst(bool on = true);
  // FEED_SETUP is answered with an ERROR carrying this message.
  void fail_feed_setup(std::optional<std::string> message);
  // Rows of this FEED_DATA text go out once to every subscribed connection (raw test data).
  void push_data(const std::string& text);

  // Text frames the client sent on connection `conn`, in order.
  std::vector<std::string> texts(int conn) const;
  std::size_t authorized_connections() const;
  bool wait_for_text(int conn, const std::string& part, Millis timeout = Millis(60000)) const;

  struct State;

 private:
  void start();
  void loop();
  std::unique_ptr<WsServer> ws_;
  std::shared_ptr<State> st_;
  std::thread ticker_;
};

}  // namespace fakes
