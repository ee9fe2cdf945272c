// fake_ai: every AI service as a program, for driving lodestone-cli by hand
// (LODESTONE_LLM_URL=URL/v1/chat/completions, LODESTONE_KRONOS_URL=URL,
// LODESTONE_BACKTEST_URL=URL, LODESTONE_AGENT_URL=URL, lodestone-cli --hub-url=URL).
// Prints its base URL on the first line of standard output, logs each request on
// standard error, serves until standard input closes, then prints
// "fake_ai: chat=N auth=N hub=N" on standard output. --think-ms=N: model, agent, pull,
// forecast and backtest answers come whole after N ms, nothing sent before.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "fakes/ai_fake.hpp"

int main(int argc, char** argv) {
  fakes::AiFake fake;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--think-ms=", 11) == 0) fake.think(fakes::Millis(std::atol(argv[i] + 11)));
  std::printf("%s\n", fake.url().c_str());
  std::fflush(stdout);
  // Requests are logged as they come, not only when a line arrives on standard input.
  std::mutex mu;
  std::size_t seen = 0;
  auto log_new = [&] {
    std::lock_guard lk(mu);
    auto reqs = fake.http.requests();
    for (; seen < reqs.size(); ++seen)
      std::fprintf(stderr, "fake_ai: %s %s\n", reqs[seen].method.c_str(), reqs[seen].target.c_str());
    std::fflush(stderr);
  };
  std::atomic<bool> done{false};
  std::thread logger([&] {
    while (!done.load()) {
      log_new();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) {}
  done = true;
  logger.join();
  log_new();  // what came since the last look
  std::printf("%s\n", fake.summary().c_str());
  std::fflush(stdout);
  return 0;
}
