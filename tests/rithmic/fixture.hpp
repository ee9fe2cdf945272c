#pragma once
// A fake gateway with the module pointed at it and a short timing table.
#include <gtest/gtest.h>

#include "fakes/rithmic_fake.hpp"
#include "net/endpoints.hpp"
#include "rithmic/transport.hpp"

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
  }
  void TearDown() override {
    lode::net::endpoints().set("rithmic", "");
    lode::rithmic::testing::reset_timing();
  }
};

}  // namespace rithmictest
