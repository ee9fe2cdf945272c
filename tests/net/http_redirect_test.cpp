// Redirects: a request that can change anything, or that carries a key, takes a redirect as
// its answer and never sends itself on; a public read follows one only on its own origin.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "fakes/tls_certs.hpp"
#include "net/http.hpp"
#include "net/http_control.hpp"

namespace {

namespace net = lode::net;
using fakes::HttpServer;
using fakes::Req;
using fakes::Resp;

// A second local server that is another host to the client: it is named "localhost", the
// first one "127.0.0.1".
std::string elsewhere(const HttpServer& s, std::string_view path) {
  return "http://localhost:" + std::to_string(s.port()) + std::string(path);
}

TEST(HttpRedirect, ChangingOrKeyedRequestIsSentOnceAndGoesNowhereElse) {
  HttpServer broker;
  HttpServer other;
  other.fallback([](const Req&) { return Resp::json({{"result", "success"}}); });
  broker.on("DELETE", "/order", [](const Req&) { return Resp::redirect("/order", 308); });
  broker.on("POST", "/away", [&](const Req&) { return Resp::redirect(elsewhere(other, "/steal"), 307); });
  broker.on("GET", "/away", [&](const Req&) { return Resp::redirect(elsewhere(other, "/steal"), 302); });
  const std::pair<int, const char*> order_answers[] = {
      {301, "301 Moved Permanently"},  {302, "302 Found"}, {303, "303 See Other"}, {307, "307 Temporary Redirect"},
      {308, "308 Permanent Redirect"},
  };
  for (const auto& [code, status] : order_answers)
    broker.on("POST", "/order/" + std::to_string(code), [code](const Req&) { return Resp::redirect("/order", code); });

  struct Case {
    std::string what;
    net::Request req;
    std::string status;
  };
  auto alpaca = [](net::Request r) {
    r.sensitive_header("APCA-API-KEY-ID", "alpaca-key").sensitive_header("APCA-API-SECRET-KEY", "alpaca-secret");
    return r;
  };
  auto kraken = [](net::Request r) {
    r.sensitive_header("APIKey", "kraken-key").sensitive_header("Authent", "kraken-sig").header("Nonce", "1");
    return r;
  };
  std::vector<Case> cases = {
      {"cancel to the same address", net::del(broker.url("/order")), "308 Permanent Redirect"},
      {"Alpaca order elsewhere", alpaca(net::post(broker.url("/away")).json({{"qty", 1}})), "307 Temporary Redirect"},
      {"Alpaca account read elsewhere", alpaca(net::get(broker.url("/away"))), "302 Found"},
      {"Kraken order elsewhere", kraken(net::post(broker.url("/away")).form({{"size", "1"}})),
       "307 Temporary Redirect"},
      {"Kraken account read elsewhere", kraken(net::get(broker.url("/away"))), "302 Found"},
  };
  for (const auto& [code, status] : order_answers)
    cases.push_back({std::string("order answered ") + status,
                     net::post(broker.url("/order/" + std::to_string(code))).json({{"qty", 1}}), status});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = broker.request_count();
    auto r = fakes::run(net::fetch_attempt(c.req));
    ASSERT_FALSE(r.result.ok()) << r.result->status;
    EXPECT_NE(r.result.message().find(c.status), std::string::npos) << r.result.message();
    EXPECT_NE(r.result.message().find("not sent on"), std::string::npos) << r.result.message();
    // The server had the request and answered it (after a 303 it has carried it out): it
    // may have acted on it.
    EXPECT_TRUE(r.reached_wire);
    EXPECT_EQ(r.kind, net::FailKind::Redirected);
    EXPECT_EQ(broker.request_count(), before + 1);
  }
  // The blocking call keeps the same rule.
  auto blocking = net::perform(alpaca(net::post(broker.url("/away"))));
  ASSERT_FALSE(blocking.ok());
  EXPECT_EQ(other.request_count(), 0u) << other.last().target;
}

TEST(HttpRedirect, PublicReadFollowsOnlyOnItsOwnOrigin) {
  HttpServer s;
  HttpServer other;
  other.fallback([](const Req&) { return Resp::text("elsewhere"); });
  s.on("GET", "/old", [](const Req&) { return Resp::redirect("/new", 301); });
  s.on("GET", "/new", [](const Req&) { return Resp::text("moved here"); });
  s.on("GET", "/loop", [](const Req&) { return Resp::redirect("/loop"); });
  s.on("GET", "/away", [&](const Req&) { return Resp::redirect(elsewhere(other, "/x")); });
  s.on("GET", "/port", [&](const Req&) { return Resp::redirect(other.url("/x")); });

  auto moved = fakes::run(net::fetch(net::get(s.url("/old"))));
  ASSERT_TRUE(moved.ok()) << moved.message();
  EXPECT_EQ(moved->text(), "moved here");
  EXPECT_EQ(moved->url, s.url("/new"));

  for (const char* path : {"/away", "/port"}) {
    SCOPED_TRACE(path);
    auto r = fakes::run(net::fetch(net::get(s.url(path))));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.message().find("302 Found"), std::string::npos) << r.message();
    EXPECT_NE(r.message().find("not sent on"), std::string::npos) << r.message();
  }
  EXPECT_EQ(other.request_count(), 0u);

  const auto before = s.request_count();
  auto loop = fakes::run(net::fetch(net::get(s.url("/loop"))));
  ASSERT_FALSE(loop.ok());
  EXPECT_NE(loop.message().find("redirects"), std::string::npos) << loop.message();
  EXPECT_EQ(s.request_count(), before + 11);
}

// A credential-free download follows its files to another https host, but one that started
// on the internet is never sent on to this machine or its local network, in any spelling of
// the address; one that started there may go on there. The fake at 127.0.0.1 stands for a
// public release host while counted as one.
TEST(HttpRedirect, DownloadKeepsOutOfLocalAddressesUnlessItStartedThere) {
  HttpServer release(fakes::issue_cert());
  HttpServer files(fakes::issue_cert());
  files.fallback([](const Req&) { return Resp::text("archive"); });
  const std::string port = std::to_string(files.port());
  const std::vector<std::string> local = {
      "https://127.0.0.2:" + port + "/f",
      "https://localhost:" + port + "/f",
      "https://[::1]:" + port + "/f",
      "https://2130706434:" + port + "/f",
      "https://127.2:" + port + "/f",
      "https://0.0.0.0:" + port + "/f",
      "https://10.1.2.3/f",
      "https://172.16.0.9/f",
      "https://192.168.1.1/f",
      "https://169.254.169.254/latest",
      "https://[fe80::1]/f",
      "https://[fd00::5]/f",
      "https://[::ffff:192.168.1.1]/f",
      "https://100.64.0.1/f",
      "https://files.localhost/f",
  };
  for (std::size_t i = 0; i < local.size(); ++i)
    release.on("GET", "/local/" + std::to_string(i), [&, i](const Req&) { return Resp::redirect(local[i], 302); });
  release.on("GET", "/public", [&](const Req&) { return Resp::redirect(files.url("/f"), 302); });
  auto download = [&](const std::string& path) {
    return fakes::run(net::fetch(net::get(release.url(path)).redirects_to_any_host()));
  };

  net::testing::count_as_public("127.0.0.1");
  for (std::size_t i = 0; i < local.size(); ++i) {
    SCOPED_TRACE(local[i]);
    auto r = download("/local/" + std::to_string(i));
    ASSERT_FALSE(r.ok()) << r->status;
    EXPECT_NE(r.message().find("a redirect to this machine or its local network"), std::string::npos) << r.message();
  }
  EXPECT_EQ(files.request_count(), 0u);
  // Another public host is followed.
  auto moved = download("/public");
  ASSERT_TRUE(moved.ok()) << moved.message();
  EXPECT_EQ(moved->text(), "archive");
  net::testing::count_as_public(std::nullopt);

  // A download that started on this machine may go on to another address of it.
  const auto before = files.request_count();
  auto near = download("/local/1");  // localhost
  ASSERT_TRUE(near.ok()) << near.message();
  EXPECT_EQ(near->text(), "archive");
  EXPECT_EQ(files.request_count(), before + 1);
}

}  // namespace
