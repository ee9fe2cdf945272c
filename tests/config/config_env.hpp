/*
 * A fixture that remembers a list of environment variables, unsets them and resets the
 * configuration before a test, and writes the remembered values back after it.
 */
#pragma once
// Puts the settings record and the variables it reads back to their start for each test.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"

namespace configtest {

inline const char* const kVars[] = {"LODESTONE_LLM_URL",    "LODESTONE_LLM_MODEL",    "LODESTONE_LLM_KEY",
                                    "LODESTONE_KRONOS_URL", "LODESTONE_BACKTEST_URL", "DATABENTO_API_KEY",
                                    "POLYGON_API_KEY"};

class CleanConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      const char* old = std::getenv(v);
      // Copied into a string, since the pointer from getenv may not outlive the unsetenv below;
      // nullopt marks a variable that was not set, which differs from one set to empty text.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(v);
    }
    lode::config::testing::reset();
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
    lode::config::testing::reset();
    lode::config::testing::set_discovery_ports({8767, 11434, 1234, 8080});
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace configtest
