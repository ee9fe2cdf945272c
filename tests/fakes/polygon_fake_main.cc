// fake_polygon: the fake Polygon aggregates service as a program, for driving
// lodestone-cli by hand. Prints its base URL on the first line of standard output, logs
// each request on standard error, and serves until standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "fakes/polygon_fake.hpp"

int main() {
  fakes::PolygonFake fake;
  std::printf("%s\n", fake.url().c_str());
  std::fflush(stdout);
  std::string line;
  std::size_t seen = 0;
  while (std::getline(std::cin, line)) {
    auto reqs = fake.requests();
    for (; seen < reqs.size(); ++seen)
      std::fprintf(stderr, "fake_polygon: %s %s\n", reqs[seen].method.c_str(), reqs[seen].path.c_str());
  }
  return 0;
}
