#pragma once
// A fake gateway with the module pointed at it and a short timing table; the log of one
// test; a stored login in a private keyring.
#include <gtest/gtest.h>

#include "config/keyring.hpp"
#include "core/log.hpp"
#include "fakes/rithmic_fake.hpp"
#include "net/endpoints.hpp"
#include "platform/keychain.hpp"
#include "rithmic/contract.hpp"
#include "rithmic/creds.hpp"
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

}  // namespace rithmictest
