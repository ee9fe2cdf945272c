// fake_signin: the fake sign-in service as a program, for driving lodestone-cli by hand.
// Prints its base URL on the first line of standard output, logs "fake_signin: METHOD
// TARGET" for each request on standard error, and serves until standard input closes.
//   --expires-in=N        lifetime of the tokens it issues (default 900)
//   --refreshed-expires-in=N  lifetime of the tokens a refresh issues (default: --expires-in)
//   --authorize-status=N  authorize answered with N instead of the 302
//   --token-delay-ms=N    token replies sent N ms late (callers that come together)
//   --grant=TOKEN         a refresh token taken once, as if issued earlier (a pasted grant)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "fakes/signin_fake.hpp"

int main(int argc, char** argv) {
  fakes::SigninFake fake;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--expires-in=", 13) == 0)
      fake.expires_in(std::atoll(argv[i] + 13));
    else if (std::strncmp(argv[i], "--refreshed-expires-in=", 23) == 0)
      fake.refreshed_expires_in(std::atoll(argv[i] + 23));
    else if (std::strncmp(argv[i], "--token-delay-ms=", 17) == 0)
      fake.token_delay(std::chrono::milliseconds(std::atoll(argv[i] + 17)));
    else if (std::strncmp(argv[i], "--authorize-status=", 19) == 0)
      fake.authorize_status(std::atoi(argv[i] + 19));
    else if (std::strncmp(argv[i], "--grant=", 8) == 0)
      fake.accept_grant(argv[i] + 8);
  }
  std::printf("%s\n", fake.url().c_str());
  std::fflush(stdout);
  // Requests are logged as they come, not only when a line arrives.
  std::thread logger([&fake] {
    std::size_t seen = 0;
    for (;;) {
      fake.http().wait_for_requests(seen + 1, std::chrono::milliseconds(200));
      auto reqs = fake.requests();
      for (; seen < reqs.size(); ++seen)
        std::fprintf(stderr, "fake_signin: %s %s\n", reqs[seen].method.c_str(), reqs[seen].target.c_str());
      std::fflush(stderr);
    }
  });
  logger.detach();
  std::string line;
  while (std::getline(std::cin, line)) {}
  std::_Exit(0);
}
