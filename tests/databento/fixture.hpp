#pragma once
// A fake historical service, a settable wall and monotonic clock, a key in the settings
// record and a captured log, for the Databento client tests.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "net/endpoints.hpp"
#include "core/clock.hpp"
#include "config/config.hpp"
#include "core/log.hpp"
#include "databento/bars.hpp"
#include "databento/entitlement.hpp"
#include "fakes/databento_fake.hpp"
#include "fakes/run.hpp"
#include "testutil.hpp"

namespace dbtest {

using namespace std::chrono_literals;
using lode::databento::UtcTime;

inline constexpr const char* kKey = "db-0123456789abcdefghijklmnopqrs";  // 32 characters
inline constexpr std::uint64_t kMinuteNs = 60'000'000'000ull;

inline UtcTime at(std::int64_t unix_seconds) { return UtcTime(std::chrono::seconds(unix_seconds)); }
inline std::uint64_t ns(UtcTime t) { return static_cast<std::uint64_t>(t.time_since_epoch().count()); }

class DatabentoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lode::config::testing::reset();
    set_key(kKey);
    lode::databento::testing::reset_all();
    lode::net::endpoints().set("databento.historical", fake.url());
    lode::clock::testing::set_wall([this] {
      std::lock_guard lk(mu);
      return wall;
    });
    lode::clock::testing::set_mono([this] {
      std::lock_guard lk(mu);
      return mono;
    });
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
    lode::databento::testing::reset_all();
    lode::clock::testing::reset();
    lode::config::testing::reset();
  }

  static void set_key(std::optional<std::string> key) {
    auto& c = lode::config::CONFIG();
    std::lock_guard lk(c.mu);
    c.cfg.databento_key = std::move(key);
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lk(mu);
    mono += d;
  }
  std::vector<std::string> log_lines() {
    std::lock_guard lk(mu);
    return lines;
  }
  // Log lines containing `needle`.
  std::vector<std::string> logged(std::string_view needle) {
    std::vector<std::string> out;
    for (auto& l : log_lines())
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }

  testutil::TempDir tmp;
  fakes::DatabentoFake fake;
  std::mutex mu;
  UtcTime wall = at(1'709'737'200);  // 2024-03-06 15:00:00 UTC
  std::chrono::steady_clock::time_point mono = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  std::vector<std::string> lines;
};

}  // namespace dbtest
