// fake_alpaca: the fake Alpaca REST services as a program, for driving lodestone-cli by
// hand. Prints the paper, live, market-data and stream base URLs, one per line on standard
// output; "error" on standard input sends the stream's 402 error frame and "trade" its last
// trade; logs each request on standard error as
//   fake_alpaca: paper|live|data METHOD PATH[?QUERY] body=BODY auth=ok|bad
// and serves until standard input closes. --order-delay=S: order POSTs answered S seconds
// late (past the client's time-out, the order's fate is unknown to it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "fakes/alpaca_fake.hpp"

int main(int argc, char** argv) {
  fakes::AlpacaFake fake;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--order-delay=", 14) == 0)
      fake.order_delay(fakes::Millis(static_cast<long long>(std::atof(argv[i] + 14) * 1000)));
  fake.on_line([](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  });
  std::printf("%s\n%s\n%s\n%s\n", fake.paper_url().c_str(), fake.live_url().c_str(), fake.data_url().c_str(),
              fake.stream_url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "error") fake.stream_error();
    if (line == "trade") fake.stream_last_trade();
  }
  return 0;
}
