#pragma once
// Kraken Futures tests: the fake service on both environments, a shell whose dialogs a
// test scripts, the log captured at debug level, and the key record held in memory (the
// keychain switched off) unless a test uses the real keyring.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/row_lookup.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "fakes/kraken_fake.hpp"
#include "fakes/run.hpp"
#include "kraken/endpoints.hpp"
#include "kraken/futures.hpp"
#include "net/endpoints.hpp"
#include "platform/keychain.hpp"
#include "platform/shell.hpp"
#include "testutil.hpp"

namespace krakentest {

using lode::Json;

class ScriptShell : public lode::Shell {
 public:
  struct Asked {
    std::string title, message;
  };
  // Decides each answer; runs inside confirm(), before it answers.
  std::function<bool(const Asked&)> answer = [](const Asked&) { return true; };

  void emit(std::string_view, const Json&) override {}
  lode::rt::awaitable<bool> confirm(std::string title, std::string message) override {
    Asked a{std::move(title), std::move(message)};
    {
      std::lock_guard lk(mu_);
      asked_.push_back(a);
    }
    co_return answer(a);
  }
  lode::Status open_url(const std::string&) override { return {}; }
  lode::Status reveal(const std::filesystem::path&, bool) override { return {}; }
  void exit(int) override {}
  void restart() override {}

  std::vector<Asked> asked() const {
    std::lock_guard lk(mu_);
    return asked_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Asked> asked_;
};

class KrakenTest : public ::testing::Test {
 protected:
  fakes::KrakenFake fake;
  ScriptShell shell;
  testutil::TempDir tmp;
  std::mutex mu;
  std::vector<std::string> lines;
  int saved_level = 0;

  void SetUp() override {
    lode::net::endpoints().set(lode::kraken::endpoints::kFuturesLive, fake.live_url());
    lode::net::endpoints().set(lode::kraken::endpoints::kFuturesDemo, fake.demo_url());
    lode::set_shell(&shell);
    lode::kraken::testing::reset_cache();
    lode::keychain::testing::fail_reads(true);
    lode::keychain::testing::fail_writes(true);
    saved_level = lode::log::g_min_level.load();
    lode::log::g_min_level = static_cast<int>(lode::log::Level::Debug);
    lode::log::Options o;
    o.dir = tmp.path;
    o.console = nullptr;
    o.window = [this](const std::string& line, int) {
      std::lock_guard lk(mu);
      lines.push_back(line);
    };
    ASSERT_TRUE(lode::log::install(std::move(o)).ok());
  }

  void TearDown() override {
    lode::log::uninstall();
    lode::log::g_min_level = saved_level;
    lode::keychain::testing::fail_reads(false);
    lode::keychain::testing::fail_writes(false);
    lode::kraken::testing::reset_cache();
    lode::kraken::testing::set_timeout(lode::kraken::kRequestTimeout);
    lode::net::endpoints().reset();
    lode::clock::testing::reset();
    lode::set_shell(nullptr);
  }

  // The record in memory (the keychain write is switched off and fails).
  static void use(const std::string& key, const std::string& secret, bool demo) {
    (void)lode::kraken::store(key, secret, demo);
  }
  static void use_test_pair(bool demo) { use(fakes::KrakenFake::kKey, fakes::KrakenFake::kSecret, demo); }

  // A command through its row, as the interface calls it.
  static lode::Result<Json> command(std::string_view name, std::vector<Json> values = {}) {
    const auto& row = testcmd::row(name);
    lode::cmd::Args a;
    a.values = std::move(values);
    // An optional argument left out arrives as null, as the command table gives it.
    if (a.values.size() < row.params.size()) a.values.resize(row.params.size());
    a.byte_values.resize(a.values.size());
    if (!row.async) {
      lode::cmd::Ctx ctx{nullptr};
      return row.sync_fn(ctx, a);
    }
    return fakes::run(row.async_fn(lode::cmd::Ctx{nullptr}, std::move(a)));
  }

  std::vector<std::string> log_lines() {
    std::lock_guard lk(mu);
    return lines;
  }
  std::vector<fakes::KrakenFake::Call> calls_to(const std::string& endpoint) const {
    std::vector<fakes::KrakenFake::Call> out;
    for (auto& c : fake.calls())
      if (c.path == "/derivatives/api/v3/" + endpoint) out.push_back(c);
    return out;
  }
};

}  // namespace krakentest
