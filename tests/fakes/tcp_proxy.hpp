#pragma once
// A TCP relay on 127.0.0.1 in front of another local server, for tests of a connection
// that dies quietly: stall() makes every connection open at that moment stop forwarding
// both ways while both of its sockets stay open (as after a network change or a sleeping
// laptop); hold() makes them stop reading instead; connections made afterwards are relayed
// as usual.
//
//   fakes::TcpProxy proxy(gw.server().port());
//   lode::net::endpoints().set("rithmic", proxy.url("ws"));
//   ... proxy.stall(); ...
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fakes/http_server.hpp"

namespace fakes {

class TcpProxy {
 public:
  explicit TcpProxy(std::uint16_t target_port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  std::uint16_t port() const;
  // scheme://127.0.0.1:PORT (no trailing slash).
  std::string url(std::string_view scheme) const;
  // Every connection open now forwards nothing more, either way, and is never closed.
  void stall();
  // Every connection open now reads nothing more, either way: a peer's writes fill the
  // sockets on the way and then wait, as on a link whose far end stopped reading.
  void hold();
  // Connections accepted from now on relay nothing, either way, for `d` after they were
  // made: a server slow to take a connection (its accept queue full) or to shake hands.
  void delay_new(Millis d);
  // Bytes read from either side after hold(), before reading stopped: a write is under way.
  std::size_t held_bytes() const;
  // Connections accepted so far.
  std::size_t connections() const;
  bool wait_for_connections(std::size_t n, Millis timeout = Millis(60'000)) const;

  struct State;

 private:
  std::unique_ptr<State> st_;
};

}  // namespace fakes
