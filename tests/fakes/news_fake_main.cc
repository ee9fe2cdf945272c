// fake_news: the fake news feeds, weather alerts and chat completions as a program, for
// driving lodestone-cli by hand (lodestone-cli --news-url=URL --nws-url=URL, and
// LODESTONE_LLM_URL=URL/v1/chat/completions). Prints its base URL on the first line of
// standard output, logs each request on standard error, serves until standard input
// closes, then prints "fake_news: feeds=N search=N nws=N chat=N auth=N" on standard output.
// With --troubled its generated feeds carry a future date, a malformed item and ids that
// change at every request.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "fakes/news_fake.hpp"

int main(int argc, char** argv) {
  fakes::NewsFake fake;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--troubled") fake.troubled(true);
  std::printf("%s\n", fake.url().c_str());
  std::fflush(stdout);
  // Requests are logged as they come, not only when a line arrives on standard input.
  std::mutex mu;
  std::size_t seen = 0;
  auto log_new = [&] {
    std::lock_guard lk(mu);
    auto reqs = fake.requests();
    for (; seen < reqs.size(); ++seen)
      std::fprintf(stderr, "fake_news: %s %s\n", reqs[seen].method.c_str(), reqs[seen].target.c_str());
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
