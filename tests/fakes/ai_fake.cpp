/*
 * Registers canned replies for chat, forecast, backtest and model catalogue routes, so a client
 * can be run against predictable answers. The handlers capture this and read the object's state
 * when a request arrives, not when the route is set up. That lets break_hub and mend_hub change
 * the catalogue's answer between requests, and summary reports the counts so far.
 */
#include "fakes/ai_fake.hpp"

#include <fstream>
#include <sstream>

namespace fakes {

// A file that can't be opened gives an empty string, not an error.
std::string AiFake::fixture(const std::string& name) {
  std::ifstream in(std::string(LODESTONE_HUB_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

AiFake::AiFake() {
  // "\n fake reply N \n", N counting chat requests from 1, after the thinking time.
  chat.set_default([this](const Req&) {
    return ChatFake::reply("\n fake reply " + std::to_string(chat.count()) + " \n").after(thinking());
  });
  chat.serve_models(http, {"fake-model"});
  http.on("GET", "/api/tags", [](const Req&) { return Resp::json({{"models", Json::array()}}); });
  http.on("POST", "/api/pull", [this](const Req&) { return Resp::json({{"status", "success"}}).after(thinking()); });
  http.on("POST", "/chat", [this](const Req&) { return Resp::json({{"reply", "agent reply"}}).after(thinking()); });
  http.on("GET", "/health", [](const Req&) { return Resp::json({{"ok", true}, {"installed", true}}); });
  http.on("POST", "/forecast", [this](const Req& r) {
    Json out = Json::array();
    try {
      const Json body = r.json();
      const auto& candles = body.at("candles");
      const auto horizon = body.at("horizon").get<std::size_t>();
      if (!candles.empty()) {
        Json last = candles.back();
        for (std::size_t i = 1; i <= horizon; ++i) {
          Json c = last;
          // Each step copies the last candle and moves only its time, counted from that candle: a
          // last time of 1200 with horizon 2 gives 1260 and 1320.
          c["time"] = last["time"].get<std::int64_t>() + static_cast<std::int64_t>(i) * 60;
          out.push_back(c);
        }
      }
    } catch (const std::exception&) {
      return Resp::json({{"error", "bad request"}}, 400);
    }
    return Resp::json({{"forecast", out}}).after(thinking());
  });
  http.on("POST", "/backtest", [this](const Req& r) {
    try {
      const Json body = r.json();
      // at() throws when a key is absent, so a body without candles or dollar gets the 400 below.
      return Resp::json({{"metrics", {{"trades", body.at("candles").size()}, {"total_usd", 0}}},
                         {"equity", Json::array()},
                         {"dollar_bars", body.at("dollar").size()}})
          .after(thinking());
    } catch (const std::exception&) {
      return Resp::json({{"error", "bad request"}}, 400);
    }
  });
  http.on("GET", "/api/models", [this](const Req& r) {
    // Searches return before the counter and the broken_ check, so they are neither counted nor
    // affected by break_hub.
    if (r.query.find("search=") != std::string::npos)
      return Resp::text(fixture("search.json")).header("Content-Type", "application/json");
    // Counted before the failure check, so requests answered with the broken reply count too.
    ++catalogue_;
    {
      std::lock_guard lk(mu_);
      // The reply is copied while the lock is still held, so a concurrent mend_hub can't reset it
      // midway.
      if (broken_) return *broken_;
    }
    return Resp::text(fixture("catalogue.json")).header("Content-Type", "application/json");
  });
}

void AiFake::break_hub(int status, std::string body) {
  std::lock_guard lk(mu_);
  // Stays in force for every later catalogue request until mend_hub; a second call replaces the
  // first.
  broken_ = Resp::text(std::move(body), status);
}

void AiFake::mend_hub() {
  std::lock_guard lk(mu_);
  broken_.reset();
}

std::string AiFake::summary() const {
  return "fake_ai: chat=" + std::to_string(chat.count()) + " auth=" + std::to_string(chat.keyed()) +
         " hub=" + std::to_string(catalogue_.load());
}

}  // namespace fakes
