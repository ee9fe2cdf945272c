#pragma once
// A forward HTTP proxy on 127.0.0.1 that forwards nothing: it records every request it is
// asked to carry (the absolute address, the headers, the body) and answers each with a
// forged reply, as a hostile or careless proxy on the way could. ProxyEnv names it in the
// process environment the way a user's shell would, for as long as it lives.
//
//   fakes::LoggingProxy proxy;
//   fakes::ProxyEnv env("http_proxy", proxy.url());
//   ... lode::net::fetch(...) ...
//   EXPECT_EQ(proxy.count(), 0u) << proxy.seen();
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/http_server.hpp"

namespace fakes {

class LoggingProxy {
 public:
  LoggingProxy();
  std::string url() const { return http_.url(); }
  // The reply every request gets; by default 200 with a JSON body naming the proxy.
  void forge(Resp r);

  std::vector<Req> requests() const { return http_.requests(); }
  std::size_t count() const { return http_.request_count(); }
  // "METHOD TARGET" of each request, one a line, for a failure message.
  std::string seen() const;

 private:
  struct Forged;
  std::shared_ptr<Forged> forged_;
  HttpServer http_;  // last: stopped first, while the reply above still exists
};

// Sets one proxy variable and clears every other one (no_proxy included) while it lives;
// puts back what was there before.
class ProxyEnv {
 public:
  ProxyEnv(std::string name, const std::string& value);
  ~ProxyEnv();
  ProxyEnv(const ProxyEnv&) = delete;
  ProxyEnv& operator=(const ProxyEnv&) = delete;

  // Every variable libcurl reads a proxy, or the hosts that bypass one, from.
  static const std::vector<std::string>& names();

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace fakes
