// fake_rithmic: the fake R|Protocol gateway as a program, for driving lodestone-cli by
// hand. Prints "ws://127.0.0.1:PORT" on the first line of standard output and serves
// until standard input closes; writes one line per message received on standard error:
//   fake_rithmic: <plant> <- <template id> <MessageName> <fields as compact JSON>
//   fake_rithmic [--user=U] [--password=P] [--systems=A,B]
// Lines on standard input: "kill" drops every connection, "throttle" refuses logins
// with ["13", "permission denied"], "unthrottle" accepts them again.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "fakes/rithmic_fake.hpp"

int main(int argc, char** argv) {
  std::string user = "demo", password = "demo-pass";
  std::vector<std::string> systems{"Rithmic Test", "Rithmic 01"};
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
    } else {
      std::fprintf(stderr, "usage: %s [--user=U] [--password=P] [--systems=A,B]\n", argv[0]);
      return 2;
    }
  }
  fakes::RithmicFake gw(user, password, systems);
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
    } else if (line == "unthrottle") {
      gw.throttle(false);
      std::fprintf(stderr, "fake_rithmic: accepting logins\n");
    }
  }
  return 0;
}
