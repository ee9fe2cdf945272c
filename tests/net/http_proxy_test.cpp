// A proxy named in the environment never carries what is meant for this machine, nor a key
// sent over plain http: with http_proxy, HTTP_PROXY, all_proxy or ALL_PROXY set, a keyed
// read, a question and a plain read to any spelling of a local host go straight to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/http_server.hpp"
#include "fakes/logging_proxy.hpp"
#include "fakes/run.hpp"
#include "net/http.hpp"

namespace {

namespace net = lode::net;
using fakes::Req;
using fakes::Resp;

TEST(HttpProxy, NothingForThisMachineGoesThroughAProxy) {
  fakes::LoggingProxy proxy;
  fakes::HttpServer server;
  server.fallback([](const Req& r) { return Resp::text("direct " + r.method); });
  const std::string port = std::to_string(server.port());

  for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    fakes::ProxyEnv env(var, proxy.url());
    for (const char* host : {"localhost", "LOCALHOST", "LocalHost", "127.0.0.1", "127.1"}) {
      const std::string base = std::string("http://") + host + ":" + port;
      struct Case {
        const char* what;
        net::Request req;
      };
      std::vector<Case> cases;
      cases.push_back({"a signed read", net::get(base + "/derivatives/api/v3/accounts")});
      cases.back().req.sensitive_header("APIKey", "kraken-test-key").sensitive_header("Authent", "c2lnbmVk");
      cases.push_back({"a question", net::post(base + "/v1/chat/completions")});
      cases.back().req.json({{"messages", {{{"role", "user"}, {"content", "my account holds 40 ES"}}}}});
      cases.push_back({"a keyed question", net::post(base + "/v1/chat/completions")});
      cases.back().req.bearer("sk-test-key").json({{"messages", {{{"role", "user"}, {"content", "hedge?"}}}}});
      cases.push_back({"a plain read", net::get(base + "/v1/models")});
      for (auto& c : cases) {
        const std::string method(net::method_name(c.req.method));
        auto r = fakes::run(net::fetch(std::move(c.req.timeout_secs(10))));
        ASSERT_TRUE(r.ok()) << var << " " << host << " " << c.what << ": " << r.message();
        EXPECT_EQ(r->text(), "direct " + method) << var << " " << host << " " << c.what;
      }
    }
  }
  EXPECT_EQ(proxy.count(), 0u) << proxy.seen();
}

// Elsewhere a proxy still carries what anyone may read, never a key over plain http: a
// keyed request goes straight to its host or fails, and the proxy hears nothing of it.
TEST(HttpProxy, AKeyOverPlainHttpNeverGoesThroughAProxy) {
  fakes::LoggingProxy proxy;
  proxy.forge(Resp::text("from the proxy"));
  fakes::ProxyEnv env("http_proxy", proxy.url());
  const std::string away = "http://lodestone-test.invalid/v2/account";

  auto plain = fakes::run(net::fetch(net::get(away).timeout_secs(5)));
  ASSERT_TRUE(plain.ok()) << plain.message();
  EXPECT_EQ(plain->text(), "from the proxy");  // the proxy is in force
  ASSERT_EQ(proxy.count(), 1u);

  auto keyed = fakes::run(net::fetch(net::get(away).bearer("sk-test-key").timeout_secs(5)));
  EXPECT_FALSE(keyed.ok());
  auto signed_post = net::post(away);
  signed_post.sensitive_header("APIKey", "kraken-test-key").text("orderType=mkt", "application/x-www-form-urlencoded");
  auto order = fakes::run(net::fetch(std::move(signed_post.for_order().timeout_secs(5))));
  EXPECT_FALSE(order.ok());
  EXPECT_EQ(proxy.count(), 1u) << proxy.seen();
  for (const auto& r : proxy.requests()) {
    EXPECT_FALSE(r.has_header("Authorization"));
    EXPECT_FALSE(r.has_header("APIKey"));
  }
}

// One rule for the host names of every check: "this machine" whatever the letter case.
TEST(HttpProxy, HostNamesCompareWithoutCase) {
  for (const char* host : {"localhost", "LOCALHOST", "LocalHost", "127.0.0.1", "[::1]", "::1"})
    EXPECT_TRUE(net::is_loopback_host(host)) << host;
  for (const char* host : {"localhost.evil.com", "127.0.0.1.evil.com", "10.0.0.1", "example.com", ""})
    EXPECT_FALSE(net::is_loopback_host(host)) << host;
  for (const char* url :
       {"http://LOCALHOST:1/x", "http://LocalHost:1/x", "ws://LOCALHOST:1/ws", "https://Example.com/"})
    EXPECT_TRUE(net::secure_or_loopback(url)) << url;
  EXPECT_TRUE(net::same_host("LocalHost", "localhost"));
  EXPECT_TRUE(net::same_host("API.Example.com", "api.example.COM"));
  EXPECT_FALSE(net::same_host("api.example.com", "api.example.co"));
}

}  // namespace
