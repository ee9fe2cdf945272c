// fake_update: the fake update service as a program, for the desktop tests under Xvfb.
//   fake_update VERSION
// offers VERSION and prints two lines on standard output: the manifest's address and the
// packaged public key; serves until standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "fakes/update_fake.hpp"

int main(int argc, char** argv) {
  fakes::UpdateFake fake;
  fake.publish(argc > 1 ? argv[1] : "0.2.6", "a newer lodestone");
  std::printf("%s\n%s\n", fake.manifest_url().c_str(), fake.packaged_key().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {}
  return 0;
}
