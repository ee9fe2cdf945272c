#pragma once
// The headless driver: JSON lines in, answers and events out. Shared by lodestone-cli
// and, until the window shell is there, the desktop entry.
#include <cstdio>
#include <string>

namespace lode::app {

struct DriverOptions {
  bool read_stdin = true;       // false: serve nothing, wait for a signal
  bool confirm_answer = false;  // the answer the headless OK/Cancel dialog gives
  std::string release_sha256;   // test seam: the digest of this platform's server build
};

// Runs start-up, serves requests until end of input or SIGINT/SIGTERM/SIGHUP, then the
// exit path. Returns the process exit code.
int run_headless(const DriverOptions& opts);

}  // namespace lode::app
