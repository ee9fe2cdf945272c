// Under the usual desktop limit on open files, a flood of requests to a silent server
// neither ends the program nor stops an order: the transfers in flight are bounded, the rest
// wait their turn, and a request that finds no file to spare ends with a clear error.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "net/http.hpp"
#include "net/net_test_util.hpp"

namespace {

namespace net = lode::net;
using namespace std::chrono_literals;

// Runs in a process of its own (the death test's child): reports a failure on stderr and
// ends with status 1, or ends with status 0.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "FAILED: %s\n", why.c_str());
  std::_Exit(1);
}

void expect_order_goes_out(const fakes::HttpServer& broker, const std::string& what) {
  auto order =
      fakes::start(net::fetch(net::post(broker.url("/orders")).json({{"side", "BUY"}}).for_order().timeout_secs(15)));
  if (order.wait_for(60s) != std::future_status::ready) fail(what + ": the order never ended");
  auto r = order.get();
  if (!r.ok()) fail(what + ": " + r.message());
  if (r->status != 201) fail(what + ": status " + std::to_string(r->status));
}

void flood_then_order() {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = 256;
  if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) fail("could not lower the open-file limit");

  fakes::HttpServer silent;
  nettest::never_answer(silent);
  fakes::HttpServer broker;
  broker.on("POST", "/orders", [](const fakes::Req&) { return fakes::Resp::json({{"order_id", "o-1"}}, 201); });
  broker.on("GET", "/quote", [](const fakes::Req&) { return fakes::Resp::json({{"bid", 1}}); });

  auto stuck = nettest::hang_on(silent, 1100);
  if (!silent.wait_for_requests(1, 60s)) fail("no held request reached its server");

  // GLib makes a wake-up pipe for every main context (a keychain read makes one) and ends
  // the program when it cannot.
  g_main_context_unref(g_main_context_new());
  expect_order_goes_out(broker, "behind 1100 held requests");
  if (auto n = nettest::ended(stuck)) fail(std::to_string(n) + " held requests ended on their own");

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' own checks open files and pipes: with none to spare they report errors
  // of their own, so under them the flood and the order are checked, not the starved request.
  std::fprintf(stderr, "order placed\n");
  std::_Exit(0);
#endif
  // With every file taken, a request ends by itself, with a text that says why.
  std::vector<int> taken;
  for (int fd; (fd = ::dup(2)) >= 0;) taken.push_back(fd);
  auto starved = fakes::start(net::fetch(net::get(broker.url("/quote")).timeout_secs(15)));
  if (starved.wait_for(60s) != std::future_status::ready) fail("the starved request never ended");
  auto r = starved.get();
  if (r.ok()) fail("a request went out with no file to spare");
  if (r.message().find("too many open files") == std::string::npos) fail("unclear error: " + r.message());
  for (int fd : taken) ::close(fd);

  expect_order_goes_out(broker, "after the files came back");
  std::fprintf(stderr, "order placed\n");
  std::_Exit(0);
}

TEST(HttpFileLimit, AnOrderGoesOutAndTheProgramLives) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(flood_then_order(), ::testing::ExitedWithCode(0), "order placed");
}

}  // namespace
