// fake_coinbase: the fake Coinbase brokerage REST service as a program, for driving
// lodestone-cli by hand (--coinbase-url=). Prints its base URL on standard output; logs
// each request on standard error as
//   fake_coinbase: METHOD PATH[?QUERY] body=BODY auth=ok|bad
// and serves until standard input closes. The bearer token it accepts is cb-test-token.
#include <cstdio>
#include <iostream>
#include <string>

#include "fakes/coinbase_fake.hpp"

int main() {
  fakes::CoinbaseFake fake;
  fake.on_line([](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  });
  std::printf("%s\n", fake.url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {}
  return 0;
}
