#pragma once
// A fake Databento live gateway on 127.0.0.1 (port chosen at run time) speaking the
// real line protocol: greeting, CRAM challenge checked against a test key, subscription
// lines, start_session, then a scripted DBN stream per session.
//
//   fakes::DatabentoLiveFake gw(kKey);
//   gw.script([](const fakes::LiveSession& s) {
//     std::string dbn = fakes::live_metadata(s, 2);
//     fakes::dbn::symbol_mapping(dbn, 2, 7, "ES.c.0", "ESH4", s.start_ns(), 0);
//     fakes::dbn::trade(dbn, s.start_ns() + 1, 5000'000000000, 1, 'B', 7);
//     return std::vector{fakes::LiveStep::send(dbn)};   // then holds the session open
//   });
//   lode::net::endpoints().set("databento.live", gw.host() + ":" + std::to_string(gw.port()));
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakes/databento_fake.hpp"

namespace fakes {

struct LiveSubscriptionLine {
  std::string line;  // as received, without the line feed
  std::string schema;
  std::string stype_in;
  std::vector<std::string> symbols;
  std::uint64_t start = 0;  // 0 when absent
  bool snapshot = false;
  bool is_last = true;
};

struct LiveSession {
  int index = 0;          // 0 for the first connection
  std::string auth_line;  // as received; holds the CRAM answer, never the key
  std::string dataset;
  std::string encoding;
  std::string heartbeat;  // heartbeat_interval_s, "" when absent
  bool authenticated = false;
  std::vector<LiveSubscriptionLine> subscriptions;
  bool started = false;
  bool client_closed = false;  // the client ended the connection

  // The replay start of the first subscription that has one.
  std::uint64_t start_ns() const;
  // Every subscribed symbol, in order.
  std::vector<std::string> symbols() const;
};

// What a started session is sent: bytes, a pause, or a close of the connection.
struct LiveStep {
  std::string bytes;
  std::chrono::milliseconds pause{0};
  bool close = false;
  static LiveStep send(std::string b) { return {std::move(b), {}, false}; }
  static LiveStep wait(std::chrono::milliseconds d) { return {{}, d, false}; }
  static LiveStep hangup() { return {{}, {}, true}; }
};

using LiveScript = std::function<std::vector<LiveStep>(const LiveSession&)>;

// DBN metadata as the gateway sends it for this session (schema trades, continuous input).
std::string live_metadata(const LiveSession& s, std::uint8_t version);

class DatabentoLiveFake {
 public:
  // Accepts the CRAM answer only for `key`.
  explicit DatabentoLiveFake(std::string key);
  ~DatabentoLiveFake();
  DatabentoLiveFake(const DatabentoLiveFake&) = delete;
  DatabentoLiveFake& operator=(const DatabentoLiveFake&) = delete;

  std::string host() const { return "127.0.0.1"; }
  std::uint16_t port() const;

  // Steps for each started session; the default sends version-2 metadata and holds on.
  // A script that ends without a close holds the session open until the client leaves.
  void script(LiveScript s);
  // Sends `bytes` to every started session still open.
  void push(std::string bytes);
  // Drops every connection at once, as a gateway that went away.
  void close_all();

  std::vector<LiveSession> sessions() const;
  std::size_t started_count() const;
  // Waits until at least n sessions were started; false on time-out.
  bool wait_for_started(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until the client closed at least n connections; false on time-out.
  bool wait_for_client_closed(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct State;

 private:
  std::unique_ptr<State> st_;
};

// The CRAM answer the fake expects, computed on its own (lower-case hex SHA-256 of
// "{challenge}|{key}", "-", the key's last five characters).
std::string live_cram_expected(const std::string& challenge, const std::string& key);

}  // namespace fakes
