#pragma once
// A fake of the paper relay service: a primary and a fallback server on 127.0.0.1, each
// speaking POST /sync, GET /state and DELETE /fills/{id} with the `x-zqk-key` header.
//
//   fakes::RelayFake fake;
//   lode::net::endpoints().set("relay", fake.primary_url());
//   lode::net::endpoints().set("relay.fallback", fake.fallback_url());
//   fake.mode("primary", "503");      // ok | 503 | 404 | down (connections closed unanswered)
//   fake.fill({{"id", "o1"}, ...});   // served on /state until acknowledged
//
// A request with another key gets 401. Each request is described by a line
// "fake_relay: primary|fallback METHOD PATH key=ok|bad" (see lines()).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"

namespace fakes {

class RelayFake {
 public:
  static constexpr const char* kKey = "relay-test-key-123";

  RelayFake();
  std::string primary_url() const { return primary_.url(); }
  std::string fallback_url() const { return fallback_.url(); }

  // Sets how one server ("primary" or "fallback") answers; false for an unknown name or mode.
  bool mode(const std::string& server, const std::string& how);
  void fill(Json f);
  // The next /state answers a body that is not JSON.
  void next_state_not_json();
  // Reads one control line: "primary|fallback ok|503|404|down", "fill ID SYMBOL SIDE QTY
  // PRICE FILLEDAT" or "nonjson"; false for a line it does not know.
  bool control(const std::string& line);
  // Called with each request's line as it comes.
  void on_line(std::function<void(const std::string&)> fn);

  std::vector<std::string> lines() const;
  Json last_sync() const;
  std::size_t count(const std::string& server) const;
  std::vector<Req> requests(const std::string& server) const;

 private:
  Resp answer(const std::string& server, const Req& r);

  mutable std::mutex mu_;
  std::string primary_mode_ = "ok", fallback_mode_ = "ok";
  std::vector<Json> fills_;
  Json last_sync_;
  bool not_json_ = false;
  std::vector<std::string> lines_;
  std::function<void(const std::string&)> on_line_;
  HttpServer primary_, fallback_;  // last: stopped first
};

}  // namespace fakes
