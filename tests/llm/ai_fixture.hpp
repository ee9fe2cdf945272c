#pragma once
// What the model-client and desk tests share: a fake model server (chat completions and
// the model list) on 127.0.0.1, the settings pointed at it, and the log lines captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <future>

#include "app/commands.hpp"
#include "config/config.hpp"
#include "core/log.hpp"
#include "fakes/chat_fake.hpp"
#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "net/http_control.hpp"
#include "testutil.hpp"

// One command through the command table, as a window calls it.
inline lode::Result<lode::cmd::Json> call(const std::string& name, const std::string& args) {
  lode::rt::start();
  std::promise<lode::Result<lode::cmd::Json>> p;
  auto f = p.get_future();
  bool handled = lode::cmd::handle(lode::cmd::Ctx{}, lode::cmd::Request{name, args},
                                   [&](lode::Result<lode::cmd::Json> r) { p.set_value(std::move(r)); });
  if (!handled) return lode::err(lode::cmd::not_found(name));
  return f.get();
}

// While it lives, requests with the default no-data limit give up after one quiet second, so a
// server that thinks for two seconds stands in for one that thinks for minutes.
struct ShortNoDataLimit {
  ShortNoDataLimit() { lode::net::testing::set_default_stall_limit(std::chrono::seconds(1)); }
  ~ShortNoDataLimit() { lode::net::testing::set_default_stall_limit(std::nullopt); }
  ShortNoDataLimit(const ShortNoDataLimit&) = delete;
  ShortNoDataLimit& operator=(const ShortNoDataLimit&) = delete;
};
// Longer than that limit.
inline constexpr fakes::Millis kThinking{2200};

class AiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    lode::config::testing::reset();
    ::unsetenv("LODESTONE_LLM_KEY");
    ::unsetenv("LODESTONE_AGENT_URL");
    lode::config::set_llm(server.url("/v1/chat/completions"), "test-model");
    lode::log::Options o;
    o.dir = dir.path / "log";
    o.console = nullptr;
    o.window = [this](const std::string& line, int) {
      std::lock_guard lk(mu);
      lines.push_back(line);
    };
    ASSERT_TRUE(lode::log::install(std::move(o)).ok());
  }
  void TearDown() override {
    lode::log::uninstall();
    ::unsetenv("LODESTONE_AGENT_URL");
    lode::config::testing::reset();
  }
  static void key(const char* k) {
    auto& c = lode::config::CONFIG();
    std::lock_guard lk(c.mu);
    c.cfg.llm_key = k;
  }
  static void url(const std::string& u) {
    auto& c = lode::config::CONFIG();
    std::lock_guard lk(c.mu);
    c.cfg.llm_url = u;
  }
  std::size_t logged(const std::string& part) {
    std::lock_guard lk(mu);
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }

  testutil::TempDir dir;
  fakes::HttpServer server;
  fakes::ChatFake chat{server};
  std::mutex mu;
  std::vector<std::string> lines;
};
