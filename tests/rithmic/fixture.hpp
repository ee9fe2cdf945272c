#pragma once
// A fake gateway with the module pointed at it and a short timing table; the log of one
// test; a stored login in a private keyring.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/keyring.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "fakes/rithmic_fake.hpp"
#include "net/endpoints.hpp"
#include "platform/keychain.hpp"
#include "platform/shell.hpp"
#include "rithmic/contract.hpp"
#include "rithmic/creds.hpp"
#include "rithmic/state.hpp"
#include "rithmic/transport.hpp"
#include "testutil.hpp"

namespace rithmictest {

struct Gateway : ::testing::Test {
  fakes::RithmicFake gw;
  void SetUp() override {
    lode::net::endpoints().set("rithmic", gw.url());
    lode::rithmic::Timing t;
    t.login_reply = std::chrono::milliseconds(1500);
    t.system_list = std::chrono::milliseconds(1500);
    t.stop_abort = std::chrono::milliseconds(300);
    lode::rithmic::testing::set_timing(t);
    lode::rithmic::front_month_cache::clear();
  }
  void TearDown() override {
    lode::net::endpoints().set("rithmic", "");
    lode::rithmic::testing::reset_timing();
    lode::rithmic::front_month_cache::clear();
  }
};

// The log lines written while it lives.
struct TestLog {
  testutil::TempDir dir;
  TestLog() {
    lode::log::Options o;
    o.dir = dir.path;
    o.console = nullptr;
    EXPECT_TRUE(lode::log::install(o).ok());
  }
  ~TestLog() { lode::log::uninstall(); }
  std::string text() {
    lode::log::flush();
    return testutil::read_file(dir.path / "lodestone.log");
  }
  bool has(std::string_view part) { return text().find(part) != std::string::npos; }
};

// The fake's login stored as the one Rithmic login, in a private keyring.
struct StoredLogin : Gateway {
  void SetUp() override {
    if (const auto& why = keyringtest::ensure(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
    Gateway::SetUp();
    ASSERT_TRUE(lode::rithmic::store_creds({"demo", "demo-pass", "Rithmic Test"}).ok());
  }
  void TearDown() override {
    lode::rithmic::forget_creds();
    Gateway::TearDown();
  }
};

using namespace std::chrono_literals;

// The process's monotonic clock stands still while this lives: time passes for the
// sessions only as the test moves it (lode::clock::testing::advance).
struct FrozenClock {
  FrozenClock() {
    const auto frozen = lode::clock::mono();
    lode::clock::testing::set_mono([frozen] { return frozen; });
  }
  ~FrozenClock() { lode::clock::testing::reset(); }
  FrozenClock(const FrozenClock&) = delete;
  FrozenClock& operator=(const FrozenClock&) = delete;
};

// Records every event with its arrival time.
class EventShell : public lode::Shell {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::chrono::steady_clock::time_point at;
  };
  void emit(std::string_view name, const lode::Json& payload) override {
    {
      std::lock_guard lk(mu_);
      events_.push_back({std::string(name), nlohmann::json::parse(payload.dump()), std::chrono::steady_clock::now()});
    }
  }
  lode::rt::awaitable<bool> confirm(std::string, std::string) override { co_return true; }
  lode::Status open_url(const std::string&) override { return {}; }
  lode::Status reveal(const std::filesystem::path&, bool) override { return {}; }
  void exit(int) override {}
  void restart() override {}

  std::vector<Event> events(const std::string& name = "") const {
    std::lock_guard lk(mu_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (name.empty() || e.name == name) out.push_back(e);
    return out;
  }
  // The stream states in order ("up", "down", ...).
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& e : events("rithmic-stream")) out.push_back(e.payload.get<std::string>());
    return out;
  }
  // Polls `done` until it holds or `limit` passes (a ceiling for a busy machine).
  bool wait_for(std::function<bool()> done, std::chrono::milliseconds limit = 60s) {
    return testutil::eventually(std::move(done), limit);
  }
  std::size_t count(const std::string& name) const { return events(name).size(); }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// The task running in a session slot (empty when none runs).
inline lode::rt::TaskHandle task_of(lode::rithmic::SessionSlot& slot) {
  std::lock_guard lk(slot.mu);
  return slot.entry ? slot.entry->task : lode::rt::TaskHandle{};
}

// Whether a session's task has ended, however long that takes on a busy machine.
inline bool ended(const lode::rt::TaskHandle& task) {
  return !task || testutil::eventually([&] { return task.finished(); });
}

// Stops the slot's session and waits until its task has ended: by its stop, or by the abort
// once the stop's grace is over.
inline bool stop_and_wait(lode::rithmic::SessionSlot& slot) {
  auto task = task_of(slot);
  lode::rithmic::stop_session(slot);
  return ended(task);
}

}  // namespace rithmictest
