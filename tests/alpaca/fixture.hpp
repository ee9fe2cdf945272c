/*
 * Gives the Alpaca tests a common base that swaps process-wide state (endpoints, shell, keychain
 * switches, key record, log) for objects the fixture owns, and puts it back afterwards. Because
 * that state is shared by the whole process, two of these tests cannot run side by side in it. A
 * test chooses its accounts with use(), acts through command() or place(), then reads the outcome
 * from calls(), log_lines() and the scripted shell. The shell and the log sink point into the
 * fixture, so TearDown has to detach them before its members are destroyed.
 */
#pragma once
// Alpaca tests: the fake paper, live and data servers, a shell whose dialogs a test
// scripts, the log captured at debug level, and the key record held in memory (the
// keychain switched off) unless a test uses the real keyring.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alpaca/alpaca.hpp"
#include "alpaca/endpoints.hpp"
#include "cmd/row_lookup.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "fakes/alpaca_fake.hpp"
#include "fakes/run.hpp"
#include "net/endpoints.hpp"
#include "platform/keychain.hpp"
#include "platform/shell.hpp"
#include "testutil.hpp"

namespace alpacatest {

using lode::Json;
namespace ap = lode::alpaca;

class ScriptShell : public lode::Shell {
 public:
  struct Asked {
    std::string title, message;
  };
  // Decides each answer; runs inside confirm(), before it answers.
  std::function<bool(const Asked&)> answer = [](const Asked&) { return true; };

  void emit(std::string_view name, const Json& payload) override {
    std::lock_guard lk(mu_);
    events_.push_back(std::string(name) + " " + payload.dump());
  }
  lode::rt::awaitable<bool> confirm(std::string title, std::string message) override {
    Asked a{std::move(title), std::move(message)};
    {
      // The question is recorded before it is answered, so declined ones show up in asked() too.
      // The lock ends with this block because the mutex is not recursive: an answer callback that
      // calls asked() or events() would otherwise deadlock.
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
  std::vector<std::string> events() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard lk(mu_);
    asked_.clear();
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Asked> asked_;
  std::vector<std::string> events_;
};

inline const ap::Pair kPaper{fakes::AlpacaFake::kPaperKey, fakes::AlpacaFake::kPaperSecret};
inline const ap::Pair kLive{fakes::AlpacaFake::kLiveKey, fakes::AlpacaFake::kLiveSecret};

class AlpacaTest : public ::testing::Test {
 protected:
  fakes::AlpacaFake fake;
  ScriptShell shell;
  testutil::TempDir tmp;
  std::mutex mu;
  std::vector<std::string> lines;
  int saved_level = 0;

  void SetUp() override {
    lode::net::endpoints().set(ap::endpoints::kPaper, fake.paper_url());
    lode::net::endpoints().set(ap::endpoints::kLive, fake.live_url());
    lode::net::endpoints().set(ap::endpoints::kData, fake.data_url());
    lode::net::endpoints().set(ap::endpoints::kStream, fake.stream_url());
    lode::set_shell(&shell);
    // With reads and writes both failing, a test cannot pick up or overwrite a key record in the
    // machine's real keychain.
    lode::keychain::testing::fail_reads(true);
    lode::keychain::testing::fail_writes(true);
    ap::testing::set_store(std::nullopt);
    // The level is a global, so the old value is saved before it is lowered and TearDown can
    // restore it.
    saved_level = lode::log::g_min_level.load();
    lode::log::g_min_level = static_cast<int>(lode::log::Level::Debug);
    lode::log::Options o;
    o.dir = tmp.path;
    o.console = nullptr;
    // The callback keeps a pointer to this fixture and takes the lock because log lines may come
    // from other threads.
    o.window = [this](const std::string& line, int) {
      std::lock_guard lk(mu);
      lines.push_back(line);
    };
    ASSERT_TRUE(lode::log::install(std::move(o)).ok());
  }

  void TearDown() override {
    // Goes first, so that no later step can log into a fixture that is being taken down.
    lode::log::uninstall();
    lode::log::g_min_level = saved_level;
    lode::keychain::testing::fail_reads(false);
    lode::keychain::testing::fail_writes(false);
    ap::testing::reset_cache();
    ap::testing::set_timeout(ap::kRequestTimeout);
    lode::net::endpoints().reset();
    lode::clock::testing::reset();
    lode::set_shell(nullptr);
  }

  // Puts a key record in place without going through the keychain. An account given as nullopt
  // counts as not connected.
  static void use(std::optional<ap::Pair> paper, std::optional<ap::Pair> live, bool paper_mode) {
    ap::testing::set_store(ap::Store{std::move(paper), std::move(live), paper_mode});
  }

  // A command through its row, as the interface calls it.
  static lode::Result<Json> command(std::string_view name, std::vector<Json> values = {}) {
    const auto& row = testcmd::row(name);
    lode::cmd::Args a;
    a.values = std::move(values);
    // Keeps one byte slot for each value, so both lists have the same length.
    a.byte_values.resize(a.values.size());
    // A synchronous row is called directly and an asynchronous one is run to its end, so callers
    // get a plain result either way.
    if (!row.async) {
      lode::cmd::Ctx ctx{nullptr};
      return row.sync_fn(ctx, a);
    }
    return fakes::run(row.async_fn(lode::cmd::Ctx{nullptr}, std::move(a)));
  }
  // alpaca_place_order with its six arguments in the row's order.
  static lode::Result<Json> place(const std::string& symbol, const std::string& side, double qty,
                                  const std::string& type, std::optional<double> limit,
                                  const std::string& tif = "day") {
    // A missing limit becomes JSON null instead of being left out, which keeps the time in force
    // in sixth place.
    return command("alpaca_place_order", {symbol, side, qty, type, limit ? Json(*limit) : Json(nullptr), tif});
  }

  std::vector<std::string> log_lines() {
    std::lock_guard lk(mu);
    return lines;
  }
  std::vector<fakes::AlpacaFake::Call> calls() const { return fake.calls(); }
};

}  // namespace alpacatest
