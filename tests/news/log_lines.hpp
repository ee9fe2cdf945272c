#pragma once
// The log lines written while one lives: the news tests that read what was logged without
// the news fake.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

class Logs {
 public:
  explicit Logs(const std::filesystem::path& dir) {
    lode::log::uninstall();
    lode::log::Options o;
    o.dir = dir;
    o.console = nullptr;
    o.window = [this](const std::string& line, int) {
      std::lock_guard lk(mu_);
      lines_.push_back(line);
    };
    EXPECT_TRUE(lode::log::install(std::move(o)).ok());
  }
  ~Logs() { lode::log::uninstall(); }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // The lines holding `part`.
  std::vector<std::string> with(const std::string& part) {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.find(part) != std::string::npos) out.push_back(std::move(l));
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};
