#pragma once
// A scripted WebSocket server on 127.0.0.1 with a port chosen at run time, for tests.
//
//   fakes::WsServer ws;
//   ws.greet({fakes::WsFrame::text(R"({"hello":1})")});
//   ws.on_message([](const fakes::WsFrame& f) { return std::vector{f}; });  // echo
//   ... connect to ws.url("/stream") ...
//   ws.wait_for_frames(1);  ws.received()[0].data;
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"
#include "fakes/tls_certs.hpp"

namespace fakes {

struct WsFrame {
  // Ping and Pong are control frames; Drop ends the connection without a close frame; Cut
  // sends the head of a binary frame (its header and half its payload) and then drops.
  enum class Kind { Text, Binary, Close, Ping, Pong, Drop, Cut };
  Kind kind = Kind::Text;
  std::string data;
  std::uint16_t code = 0;  // for Close (0: a close frame without code)
  int conn = -1;           // received frames: the connection, numbered from 0 in accept order
  Millis delay{0};         // sent frames: wait this long before sending (and before later frames)

  static WsFrame text(std::string s) { return {Kind::Text, std::move(s), 0}; }
  static WsFrame binary(std::string s) { return {Kind::Binary, std::move(s), 0}; }
  static WsFrame close(std::uint16_t code = 1000) { return {Kind::Close, {}, code}; }
  static WsFrame ping(std::string payload) { return {Kind::Ping, std::move(payload), 0}; }
  static WsFrame drop() { return {Kind::Drop, {}, 0}; }
  static WsFrame cut(std::string s) { return {Kind::Cut, std::move(s), 0}; }
  WsFrame after(Millis d) && {
    delay = d;
    return std::move(*this);
  }
  bool is_text() const { return kind == Kind::Text; }
  bool is_binary() const { return kind == Kind::Binary; }
  bool is_close() const { return kind == Kind::Close; }
  bool is_pong() const { return kind == Kind::Pong; }
};

class WsServer {
 public:
  WsServer();                       // ws://
  explicit WsServer(TlsCert cert);  // wss:// with this certificate
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // Frames sent to each client right after its handshake (a Close frame closes).
  void greet(std::vector<WsFrame> frames);
  // Answers to each data frame received; the default answers nothing.
  void on_message(std::function<std::vector<WsFrame>(const WsFrame&)> fn);
  // Answers per connection: `conn` numbers the connection from 0 in accept order.
  void on_conn_message(std::function<std::vector<WsFrame>(int conn, const WsFrame&)> fn);
  void echo();
  // Refuses every handshake with this HTTP status (0: accept again).
  void refuse_handshakes(int status);
  // Sends to every open connection now (a Close frame starts the closing handshake).
  void push(WsFrame frame);
  // Sends to one connection (numbered as in on_conn_message); nothing once it closed.
  void push_to(int conn, WsFrame frame);
  bool is_open(int conn) const;
  void close_all(std::uint16_t code = 1000) { push(WsFrame::close(code)); }
  // Ends every open connection without a close frame, as a peer that went away.
  void drop_all() { push(WsFrame::drop()); }

  std::uint16_t port() const;
  std::string url(std::string_view path = "/") const;

  // Upgrade requests as received (method, target, headers).
  std::vector<Req> handshakes() const;
  // Frames received from clients, in arrival order; a client's close is a Close frame and
  // its answer to a ping a Pong frame.
  std::vector<WsFrame> received() const;
  // Ping control frames received on a connection (answered by the server with pongs).
  std::size_t pings(int conn) const;
  std::size_t open_connections() const;
  bool wait_for_frames(std::size_t n, Millis timeout = Millis(5000)) const;
  bool wait_for_handshakes(std::size_t n, Millis timeout = Millis(5000)) const;
  bool wait_for_open(std::size_t n, Millis timeout = Millis(5000)) const;
  int tls_failures() const;

  struct State;

 private:
  std::unique_ptr<State> st_;
};

}  // namespace fakes
