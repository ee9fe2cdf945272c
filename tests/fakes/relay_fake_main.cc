// fake_relay: the fake paper relay as a program, for driving lodestone-cli by hand.
// Prints the primary's base URL, then the fallback's, one per line on standard output;
// logs "fake_relay: primary|fallback METHOD PATH key=ok|bad" per request on standard error
// (the good key is relay-test-key-123); reads control lines on standard input:
//   primary|fallback ok|503|404|down      how that server answers (down: closes unanswered)
//   fill ID SYMBOL SIDE QTY PRICE FILLEDAT a fill served on /state until acknowledged
//   nonjson                                the next /state answers a body that is not JSON
// ("fake_relay: applied LINE" on standard error once a line has taken effect), and stops
// when standard input closes.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "fakes/relay_fake.hpp"

int main() {
  fakes::RelayFake fake;
  fake.on_line([](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  });
  std::printf("%s\n%s\n", fake.primary_url().c_str(), fake.fallback_url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    if (fake.control(line))
      std::fprintf(stderr, "fake_relay: applied %s\n", line.c_str());
    else
      std::fprintf(stderr, "fake_relay: unknown control line\n");
    std::fflush(stderr);
  }
  std::_Exit(0);
}
