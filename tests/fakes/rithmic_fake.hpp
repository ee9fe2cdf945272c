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
  // Refuses logins with rp_code ["13", "permission denied"] while on.
  void throttle(bool on);
  // Drops every connection without a close frame.
  void kill();
  // Called for every message received, on the server's thread.
  void on_message(std::function<void(const RithmicMessage&)> fn);

  std::vector<RithmicMessage> messages() const;
  std::vector<RithmicMessage> messages_of(int conn) const;
  bool wait_for_messages(std::size_t n, Millis timeout = Millis(5000)) const;
  // Gaps between the heartbeats (template 18) of one connection.
  std::vector<std::chrono::milliseconds> heartbeat_gaps(int conn) const;
  WsServer& server();

  struct State;

 private:
  std::shared_ptr<State> st_;
};

// A frame holding only a template id.
std::string rti_stub(std::int32_t template_id);

}  // namespace fakes
