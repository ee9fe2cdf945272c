/*
 * Resets the shared configuration, points endpoints and model address at the fake, then installs a
 * log sink that appends to a vector. Tests run the code and search that vector by substring. The
 * settings changed here are process-wide, so tear-down restores them and no test depends on which
 * ran before it. The sink and the search helpers take the same mutex, since lines may come from
 * another thread.
 */
#pragma once
// What the judge, sweep, weather and company-news tests share: the news fake (feeds,
// alerts, chat completions) with every endpoint pointed at it, a clean settings record
// and the log lines captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/log.hpp"
#include "fakes/news_fake.hpp"
#include "fakes/run.hpp"
#include "news/fetch.hpp"
#include "net/endpoints.hpp"
#include "news/feeds.hpp"
#include "news/fetch.hpp"
#include "news/judge.hpp"
#include "news/relevance.hpp"
#include "news/weather.hpp"
#include "testutil.hpp"

class NewsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    lode::config::testing::reset();
    lode::net::endpoints().set(lode::news::kEndpointName, fake.url());
    lode::net::endpoints().set(lode::news::kWeatherEndpoint, fake.url());
    lode::config::set_llm(fake.url() + "/v1/chat/completions", "test-model");
    lode::news::RELEVANCE_LLM_OK = true;
    lode::news::source_failures().forget();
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
    // Comes first because the sink holds a pointer to this fixture and must not be called once its
    // members are gone.
    lode::log::uninstall();
    lode::net::endpoints().set(lode::news::kEndpointName, "");
    lode::net::endpoints().set(lode::news::kWeatherEndpoint, "");
    lode::news::testing::set_judge_timeout(std::chrono::seconds(0));
    lode::news::testing::set_feed_timeout(std::chrono::seconds(0));
    lode::news::RELEVANCE_LLM_OK = true;
    lode::config::testing::reset();
  }
  // Takes the configuration's own lock for the write; the reset in TearDown removes the key again.
  static void key(const char* k) {
    auto& c = lode::config::CONFIG();
    std::lock_guard lk(c.mu);
    c.cfg.llm_key = k;
  }
  // Counts lines, not occurrences: a line holding the text twice adds one.
  std::size_t logged(const std::string& part) {
    std::lock_guard lk(mu);
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  std::string log_text() {
    std::lock_guard lk(mu);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }

  testutil::TempDir dir;
  fakes::NewsFake fake;
  std::mutex mu;
  std::vector<std::string> lines;
};
