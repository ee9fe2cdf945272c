// fake_kraken: the fake Kraken Futures REST service as a program, for driving
// lodestone-cli by hand. Prints the live base URL, then the demo base URL, then the spot
// REST base URL, one per line on standard output; logs each request on standard error as
//   fake_kraken: live|demo|spot METHOD PATH[?QUERY] body=BODY auth=ok|bad|none
// (auth=none for the unsigned market data: the charts API on live, OHLC on spot)
// and serves until standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "fakes/kraken_fake.hpp"

int main() {
  fakes::KrakenFake fake;
  fake.on_line([](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  });
  std::printf("%s\n%s\n%s\n", fake.live_url().c_str(), fake.demo_url().c_str(), fake.spot_url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {}
  return 0;
}
