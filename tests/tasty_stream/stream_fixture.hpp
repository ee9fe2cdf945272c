#pragma once
// The tastytrade streams against the fake broker and the fake DXLink server: a private
// keyring with a stored sign-in, a shell that records every event, short timings.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/dxlink_fake.hpp"
#include "fakes/tastytrade_fake.hpp"
#include "oauth/oauth_fixture.hpp"
#include "platform/shell.hpp"
#include "tasty_stream/connection.hpp"
#include "tasty_stream/dxlink.hpp"
#include "tastytrade/tastytrade.hpp"

namespace streamtest {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

struct Event {
  std::string name;
  Json payload;
};

class EventShell : public lode::Shell {
 public:
  void emit(std::string_view event, const Json& payload) override {
    {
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

  std::vector<Event> events() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  std::vector<Event> named(const std::string& name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::size_t size() const {
    std::lock_guard lk(mu_);
    return events_.size();
  }
  // Waits until an event from index `from` on matches.
  bool wait(const std::function<bool(const Event&)>& pred, std::size_t from = 0,
            std::chrono::milliseconds limit = 60s) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      for (std::size_t i = from; i < events_.size(); ++i)
        if (pred(events_[i])) return true;
      return false;
    });
  }
  bool wait_event(const std::string& name, const Json& payload, std::size_t from = 0,
                  std::chrono::milliseconds limit = 60s) const {
    return wait([&](const Event& e) { return e.name == name && e.payload == payload; }, from, limit);
  }
  bool wait_symbol(const std::string& name, const std::string& symbol, std::size_t from = 0,
                   std::chrono::milliseconds limit = 60s) const {
    return wait(
        [&](const Event& e) {
          return e.name == name && e.payload.is_object() && e.payload.value("symbol", std::string()) == symbol;
        },
        from, limit);
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
};

inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// The texts a connection sent apart from its keepalives, which go out on their own tick,
// between the others wherever a slow machine puts them.
inline std::vector<std::string> texts_but_keepalives(const fakes::DxlinkFake& dx, int conn) {
  std::vector<std::string> out;
  for (auto& t : dx.texts(conn))
    if (t != lode::tasty_stream::msg(lode::tasty_stream::keepalive_msg())) out.push_back(std::move(t));
  return out;
}

// Short waits but for the answers that do come; the reconnect waits are recorded and slept
// as 20 ms.
class StreamTest : public oauthtest::OauthTest {
 protected:
  void SetUp() override {
    OauthTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(lode::oauth::store("tastytrade", {"at-tasty-secret-0123", std::nullopt, 0}).ok());
    lode::net::endpoints().set("tastytrade", broker.url());
    broker.quote_token([this] { return std::pair{dx.token(), dx.url()}; });
    lode::tastytrade::testing::clear_caches();
    lode::set_shell(&events);
    lode::tasty_stream::Timings t;
    t.tick = 100ms;  // silence keeps its 90 s, on the process's clock, which a test moves on
    // The answer to AUTH does come: its limit, slept in real time, is a ceiling a slow
    // machine never reaches, else connection 0 is given up and the next one comes up in
    // its place. A test of the limit sets its own short one.
    t.auth = 60s;
    t.history_deadline = 3000ms;
    t.history_wait = 500ms;
    t.history_quiet = 400ms;
    t.reconnect = [this](std::chrono::milliseconds m) {
      {
        std::lock_guard lk(waits_mu);
        waits.push_back(m.count());
      }
      return std::chrono::milliseconds(20);
    };
    lode::tasty_stream::testing::set_timings(std::move(t));
  }
  void TearDown() override {
    if (!IsSkipped()) {
      stop_streams();
      // Aborted tasks and their sockets gone before the fakes and the log capture go.
      EXPECT_TRUE(eventually([] { return lode::tasty_stream::testing::active() == 0; }, 20s))
          << lode::tasty_stream::testing::active();
      // A task aborted while a keychain read ran on the blocking pool leaves that read to
      // finish there; it must not outlive the test program's statics.
      std::this_thread::sleep_for(300ms);
    }
    lode::tasty_stream::testing::reset_timings();
    lode::tastytrade::testing::clear_caches();
    OauthTest::TearDown();
  }
  // Ends the streams the test started and waits until their tasks are gone.
  virtual void stop_streams() {}

  std::vector<long long> recorded_waits() {
    std::lock_guard lk(waits_mu);
    return waits;
  }
  std::size_t token_requests() const { return broker.count("GET", "/api-quote-tokens"); }

  oauthtest::LogCapture logs;
  EventShell events;
  fakes::DxlinkFake dx;
  fakes::TastytradeFake broker;
  std::mutex waits_mu;
  std::vector<long long> waits;
};

}  // namespace streamtest
