/*
 * Gives sign-in tests a fixture and helpers around process-wide state: the keyring, endpoints,
 * clock, logger and flow timings. OauthTest empties the slots before a test and puts the overrides
 * back after it, so two tests must not run side by side in one process. A command goes through
 * call, which blocks the test thread on a future until the command answers, and the events it
 * emits land in the fixture's shell for later reading. LogCapture replaces the installed logger
 * while it lives, so two captures must not overlap.
 */
#pragma once
// Shared by the sign-in tests: a private keyring, a shell that records events, a log
// capture, the fake sign-in service and a way to call a command as the bridge does.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "cmd/commands.hpp"
#include "config/keyring.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "fakes/signin_fake.hpp"
#include "net/endpoints.hpp"
#include "oauth/signin.hpp"
#include "oauth/store.hpp"
#include "platform/keychain.hpp"
#include "platform/shell.hpp"
#include "testutil.hpp"

namespace oauthtest {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class RecordingShell : public lode::Shell {
 public:
  void emit(std::string_view event, const Json& payload) override {
    {
      // The lock ends before the notify, so a woken waiter does not run straight into a held
      // mutex.
      std::lock_guard lk(mu_);
      events_.push_back({std::string(event), payload});
    }
    cv_.notify_all();
  }
  lode::rt::awaitable<bool> confirm(std::string, std::string) override { co_return false; }
  lode::Status open_url(const std::string&) override { return {}; }
  lode::Status reveal(const std::filesystem::path&, bool) override { return {}; }
  void exit(int) override {}
  void restart() override {}

  std::vector<Json> results() const {
    std::lock_guard lk(mu_);
    std::vector<Json> out;
    for (auto& [n, p] : events_)
      if (n == "oauth-result") out.push_back(p);
    return out;
  }
  // Waits until at least n "oauth-result" events came.
  bool wait_results(std::size_t n, std::chrono::milliseconds limit = 60s) const {
    // The predicate recounts under the lock before the first wait, so events that came earlier
    // count too. At the limit the result is false.
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      std::size_t c = 0;
      for (auto& e : events_)
        if (e.first == "oauth-result") ++c;
      return c >= n;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::pair<std::string, Json>> events_;
};

class LogCapture {
 public:
  LogCapture() {
    lode::log::uninstall();
    lode::log::Options o;
    o.dir = dir_.path;
    o.console = nullptr;
    o.window = [this](const std::string& line, int) {
      std::lock_guard lk(mu_);
      lines_.push_back(line);
    };
    EXPECT_TRUE(lode::log::install(std::move(o)).ok());
    lode::log::g_min_level = static_cast<int>(lode::log::Level::Debug);
  }
  ~LogCapture() {
    // Must happen before the members are destroyed, because the window callback writes to lines_
    // through this.
    lode::log::uninstall();
    lode::log::g_min_level = static_cast<int>(lode::log::Level::Info);
  }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  std::string all() {
    std::string s;
    for (auto& l : lines()) s += l + "\n";
    return s;
  }

 private:
  testutil::TempDir dir_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Calls a command through the command table, as a window would.
inline lode::Result<Json> call(lode::Shell* shell, std::string name, const Json& args,
                               std::chrono::milliseconds limit = 60s) {
  lode::rt::start();
  const lode::cmd::Entry* e = lode::cmd::find(name);
  if (!e) return lode::err("no such command");
  // A promise cannot be copied; sharing it lets a copyable callback own it and keeps it alive
  // until the answer comes.
  auto done = std::make_shared<std::promise<lode::Result<Json>>>();
  auto fut = done->get_future();
  lode::cmd::Request req{name, args.dump()};
  lode::cmd::dispatch(*e, lode::cmd::Ctx{shell}, std::move(req),
                      [done](lode::Result<Json> r) { done->set_value(std::move(r)); });
  // Silence ends the whole process, since a late answer could still use the shell of a test that
  // has already returned.
  if (fut.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << name << " did not answer";
    std::abort();
  }
  return fut.get();
}

// Removes every piece of a provider's live and sandbox slots.
inline void clear_slots(const std::string& provider) {
  // Piece numbers 0 to 7 cover 8 x 1200 = 9600 characters, so a longer record would not be cleared
  // whole. Missing entries are expected, hence the dropped result.
  for (std::string slot : {provider, provider + "@sandbox"})
    for (int n = 0; n < 8; ++n) (void)lode::keychain::remove(lode::oauth::kService, lode::oauth::entry_n(slot, n));
}

inline std::string entry_text(const std::string& account) {
  auto r = lode::keychain::read(lode::oauth::kService, account);
  return r.outcome == lode::keychain::Outcome::Found ? r.secret : "<none>";
}

// A port nobody listens on right now.
inline std::uint16_t free_port() {
  boost::asio::io_context io;
  // Port 0 lets the system choose, and the acceptor closes on return so that the caller can bind
  // the port.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

// A base address that refuses connections.
inline std::string refused_url() { return "http://127.0.0.1:" + std::to_string(free_port()); }

// Keyring up, endpoints and clock reset, the provider's slots empty.
class OauthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from this function only, so a derived SetUp has to check IsSkipped before
    // it goes on.
    if (const auto& why = keyringtest::ensure(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
    ::unsetenv("LODESTONE_TT_SANDBOX");
    for (auto p : {"tastytrade", "coinbase", "alpaca", "Tastytrade"}) clear_slots(p);
    lode::oauth::testing::set_timings({});
  }
  void TearDown() override {
    // Comes first so that a running sign-in does not see the endpoints or the clock change under
    // it.
    lode::oauth::testing::stop_flow();
    lode::oauth::testing::set_timings({});
    lode::net::endpoints().reset();
    lode::clock::testing::reset();
    lode::keychain::testing::fail_writes(false);
    lode::keychain::testing::fail_reads(false);
    ::unsetenv("LODESTONE_TT_SANDBOX");
  }
  void point_at(const std::string& primary, const std::string& fallback) {
    lode::net::endpoints().set("signin", primary);
    lode::net::endpoints().set("signin.fallback", fallback);
  }
  RecordingShell shell;
};

}  // namespace oauthtest
