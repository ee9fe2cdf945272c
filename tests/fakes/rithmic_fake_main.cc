// fake_rithmic: the fake R|Protocol gateway as a program, for driving lodestone-cli by
// hand. Prints "ws://127.0.0.1:PORT" on the first line of standard output and serves
// until standard input closes; writes one line per message received on standard error:
//   fake_rithmic: <plant> <- <template id> <MessageName> <fields as compact JSON>
//   fake_rithmic [--user=U] [--password=P] [--systems=A,B] [--rate=N] [--history-leftovers[=held]]
// The ticker plant streams N messages a second (30 by default: 20 depth, 5 quotes, 5
// trades) on each subscribed connection. --history-leftovers sends, 2 s after each bar
// replay, five more replies of that request marked from 2000-01-01 on; with "=held" they
// wait for a "leftovers" line on standard input, which sends every one held so far.
// Lines on standard input: "kill" drops every connection, "throttle" refuses logins
// with ["13", "permission denied"], "unthrottle" accepts them again; on the newest ticker
// connection "malformed" sends an undecodable depth frame, "ping" a ping, "flood" 1,000
// depth messages at once; for the next order request "reject" refuses it with
// ["5", "bad price"], "mute" leaves it unanswered, "late" answers it after 16 s and "drop"
// drops the connection as it arrives.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "fakes/rithmic_fake.hpp"

int main(int argc, char** argv) {
  std::string user = "demo", password = "demo-pass";
  std::vector<std::string> systems{"Rithmic Test", "Rithmic 01"};
  int rate = 30;
  bool leftovers = false, held = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--user=", 7) == 0) {
      user = argv[i] + 7;
    } else if (std::strncmp(argv[i], "--password=", 11) == 0) {
      password = argv[i] + 11;
    } else if (std::strncmp(argv[i], "--systems=", 10) == 0) {
      systems.clear();
      std::string list = argv[i] + 10;
      std::size_t start = 0;
      for (;;) {
        auto comma = list.find(',', start);
        systems.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (std::strncmp(argv[i], "--rate=", 7) == 0) {
      rate = std::atoi(argv[i] + 7);
    } else if (std::strcmp(argv[i], "--history-leftovers") == 0) {
      leftovers = true;
    } else if (std::strcmp(argv[i], "--history-leftovers=held") == 0) {
      leftovers = held = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--user=U] [--password=P] [--systems=A,B] [--rate=N] [--history-leftovers[=held]]\n",
                   argv[0]);
      return 2;
    }
  }
  fakes::RithmicFake gw(user, password, systems);
  gw.ticker_script({.rate = rate});
  gw.history_script({.leftovers = leftovers, .hold_leftovers = held});
  gw.on_message([](const fakes::RithmicMessage& m) {
    std::fprintf(stderr, "fake_rithmic: %s <- %d %s %s\n", m.plant.c_str(), m.template_id, m.name.c_str(),
                 m.json.c_str());
    std::fflush(stderr);
  });
  std::printf("%s\n", gw.url().substr(0, gw.url().size() - 1).c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "kill") {
      gw.kill();
      std::fprintf(stderr, "fake_rithmic: dropped every connection\n");
    } else if (line == "throttle") {
      gw.throttle(true);
      std::fprintf(stderr, "fake_rithmic: refusing logins (permission denied)\n");
    } else if (line == "malformed" || line == "ping" || line == "flood") {
      const int conn = gw.conn_of("ticker");
      if (line == "malformed") {
        gw.push(conn, fakes::WsFrame::binary(fakes::undecodable_depth_frame()));
      } else if (line == "ping") {
        gw.push(conn, fakes::WsFrame::ping("fake-ping"));
      } else {
        for (int i = 0; i < 1000; ++i)
          gw.push(conn, fakes::WsFrame::binary(fakes::depth_frame(
                            "ESZ5", {{std::to_string(900000000000 + i), 1, 1 + i % 2, 4990.0 + (i % 80) * 0.25, 1}})));
      }
      std::fprintf(stderr, "fake_rithmic: %s sent on connection %d\n", line.c_str(), conn);
    } else if (line == "reject" || line == "mute" || line == "late" || line == "drop") {
      using Next = fakes::RithmicOrderScript::Next;
      gw.order_next(line == "reject" ? Next::Reject
                    : line == "mute" ? Next::Mute
                    : line == "late" ? Next::Late
                                     : Next::Drop);
      std::fprintf(stderr, "fake_rithmic: the next order request: %s\n", line.c_str());
    } else if (line == "leftovers") {
      const std::size_t n = gw.send_leftovers();
      std::fprintf(stderr, "fake_rithmic: %zu leftover replies sent\n", n);
    } else if (line == "unthrottle") {
      gw.throttle(false);
      std::fprintf(stderr, "fake_rithmic: accepting logins\n");
    }
  }
  return 0;
}
