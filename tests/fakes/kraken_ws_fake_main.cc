// fake_kraken_ws: the fake Kraken book WebSockets as a program. Prints the spot base URL,
// then the Futures base URL, one per line; reads commands from standard input:
//   corrupt   the next spot update of every connection carries a wrong checksum
//   drop      every connection of both servers ends without a close frame
// and serves until standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "fakes/kraken_ws_fake.hpp"

int main() {
  fakes::KrakenWsFake fake;
  std::printf("%s\n%s\n", fake.spot_url().c_str(), fake.futures_url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "corrupt") {
      fake.corrupt();
      std::fprintf(stderr, "fake_kraken_ws: corrupt\n");
    } else if (line == "drop") {
      fake.drop();
      std::fprintf(stderr, "fake_kraken_ws: drop\n");
    }
  }
  return 0;
}
