// fake_tastytrade: the fake tastytrade REST API as a program, for driving lodestone-cli by
// hand. Prints its base URL on the first line of standard output, logs
// "fake_tastytrade: METHOD TARGET BODY" for each request on standard error, and serves
// until standard input closes. Its streaming token points at a fake DXLink server of its
// own (ws://127.0.0.1:P/dxlink), steered by lines on standard input:
//   kill     drop every DXLink connection
//   deauth   UNAUTHORIZED to authorised connections; the next quote token differs
//   silent   stop sending anything on DXLink (again: send again)
//   --order-delay=S   order POSTs answered S seconds late
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "fakes/dxlink_fake.hpp"
#include "fakes/tastytrade_fake.hpp"

int main(int argc, char** argv) {
  fakes::DxlinkFake dxlink;
  fakes::TastytradeFake fake;
  fake.quote_token([&dxlink] { return std::pair{dxlink.token(), dxlink.url()}; });
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--order-delay=", 14) == 0)
      fake.order_delay(std::chrono::milliseconds(static_cast<long long>(std::atof(argv[i] + 14) * 1000)));
  std::printf("%s\n", fake.url().c_str());
  std::fflush(stdout);
  std::thread logger([&fake] {
    std::size_t seen = 0;
    for (;;) {
      fake.http().wait_for_requests(seen + 1, std::chrono::milliseconds(200));
      auto reqs = fake.requests();
      for (; seen < reqs.size(); ++seen)
        std::fprintf(stderr, "fake_tastytrade: %s %s %s\n", reqs[seen].method.c_str(), reqs[seen].target.c_str(),
                     reqs[seen].body.c_str());
      std::fflush(stderr);
    }
  });
  logger.detach();
  std::string line;
  bool silent = false;
  while (std::getline(std::cin, line)) {
    if (line == "kill") {
      dxlink.kill();
    } else if (line == "deauth") {
      dxlink.deauth();
    } else if (line == "silent") {
      silent = !silent;
      dxlink.silent(silent);
    } else {
      continue;
    }
    std::fprintf(stderr, "fake_tastytrade: dxlink %s\n", line.c_str());
    std::fflush(stderr);
  }
  std::_Exit(0);
}
