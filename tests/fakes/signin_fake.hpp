#pragma once
// A fake of the sign-in service on 127.0.0.1, speaking its three paths:
//   GET  /{provider}/authorize?state=…&code_challenge=…&env=…
//        302 to http://127.0.0.1:{provider's port}/cb?code=…&state=…
//   POST /{provider}/exchange?env=…  {code, code_verifier}
//        tokens only for an unused code whose verifier matches its S256 challenge
//   POST /{provider}/refresh?env=…   {refresh_token}
//        each refresh token is good once (rotation)
// Anything refused gets 400 {"error":"invalid_grant"}.
//
//   fakes::SigninFake fake;
//   lode::net::endpoints().set("signin", fake.url());
//   fake.expires_in(30);            // lifetime of the tokens it issues (nullopt: none sent)
//   fake.authorize_status(503);     // authorize answered with this status instead
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"

namespace fakes {

class SigninFake {
 public:
  SigninFake();
  ~SigninFake();  // lets a held refresh go, so the server can stop
  std::string url() const { return http_.url(); }
  HttpServer& http() { return http_; }

  void expires_in(std::optional<std::int64_t> s);
  void authorize_status(int status);
  // Leaves refresh_token out of the replies it issues.
  void send_refresh_token(bool on);
  // A refresh token the service takes once, as if it had issued it (a pasted grant).
  void accept_grant(const std::string& refresh_token);
  // Token replies (exchange and refresh) sent only after this delay.
  void token_delay(Millis d);
  // Lifetime of the tokens a refresh issues, when it should differ from expires_in.
  void refreshed_expires_in(std::int64_t s);
  // While held, refresh requests are taken in but not answered (callers pile up behind one).
  void hold_refresh(bool on);

  std::vector<Req> requests() const { return http_.requests(); }
  std::size_t count(const std::string& kind) const;  // "authorize", "exchange", "refresh"
  // Every code and token it handed out: none of them may show up in a log.
  std::vector<std::string> secrets() const;
  // The refresh token it issued last.
  std::string last_refresh_token() const;

  static std::uint16_t port_for(const std::string& provider);

 private:
  Resp answer(const Req& r);
  Json issue(std::optional<std::int64_t> lifetime);

  struct Code {
    std::string challenge;
    bool used = false;
  };
  mutable std::mutex mu_;
  std::optional<std::int64_t> expires_in_ = 900;
  std::optional<std::int64_t> refreshed_expires_in_;  // none: expires_in_
  std::mutex hold_mu_;
  std::condition_variable hold_cv_;
  bool held_ = false;
  int authorize_status_ = 302;
  bool send_refresh_ = true;
  Millis token_delay_{0};
  std::vector<std::pair<std::string, Code>> codes_;
  std::set<std::string> live_refresh_;
  std::vector<std::string> secrets_;
  std::string last_refresh_;
  std::size_t authorize_ = 0, exchange_ = 0, refresh_ = 0;
  std::uint64_t serial_ = 0;
  HttpServer http_;  // last: stopped first, while the state above still exists
};

}  // namespace fakes
