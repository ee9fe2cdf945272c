/*
 * Checks that the compiled-in root certificates load, then runs one table of certificate and host
 * pairs through both the HTTPS client and the secure WebSocket client. Each row starts a local TLS
 * server with its certificate, connects under the row's host and root set, and compares the
 * outcome with the expected one. A refused row must also leave the server with nothing recorded,
 * so the refusal came before a request or upgrade got through.
 */
#include "net/tls.hpp"

#include <gtest/gtest.h>

#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "fakes/tls_certs.hpp"
#include "fakes/ws_server.hpp"
#include "net/http.hpp"
#include "net/websocket.hpp"

namespace {

namespace net = lode::net;

TEST(Tls, CompiledRootsAreEmbedded) {
  auto pem = net::compiled_roots_pem();
  EXPECT_GT(pem.size(), 10'000u);
  EXPECT_NE(pem.find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);
  EXPECT_NO_THROW(net::compiled_roots());
  EXPECT_NO_THROW(net::system_store());
}

// Which servers the clients accept: only a certificate from a trusted issuer that names
// the host. The test CA is trusted on top of the compiled-in roots in test programs only.
struct Case {
  const char* name;
  fakes::TlsCert cert;
  std::string host;  // as written in the URL
  net::Roots roots;
  bool accepted;
};

std::vector<Case> cases() {
  return {
      {"self-signed, compiled roots", fakes::self_signed(), "127.0.0.1", net::Roots::Compiled, false},
      {"self-signed, system store", fakes::self_signed(), "127.0.0.1", net::Roots::System, false},
      {"test CA, address", fakes::issue_cert({"127.0.0.1"}), "127.0.0.1", net::Roots::Compiled, true},
      {"test CA, name", fakes::issue_cert({"localhost"}), "localhost", net::Roots::Compiled, true},
      {"test CA, other host", fakes::issue_cert({"other.test"}), "127.0.0.1", net::Roots::Compiled, false},
      {"test CA, other name", fakes::issue_cert({"other.test", "127.0.0.1"}), "localhost", net::Roots::Compiled, false},
      {"test CA, system store", fakes::issue_cert(), "127.0.0.1", net::Roots::System, false},
  };
}

TEST(Tls, HttpsAcceptsOnlyVerifiedPeers) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    fakes::HttpServer s(c.cert);
    s.on("GET", "/x", [](const fakes::Req&) { return fakes::Resp::text("secure"); });
    auto r = net::perform(
        net::get("https://" + c.host + ":" + std::to_string(s.port()) + "/x").trust(c.roots).timeout_secs(10));
    // Stops the test on a mismatch, since the branches below read either the value or the error
    // and need the result to be of that kind.
    ASSERT_EQ(r.ok(), c.accepted) << (r.ok() ? "accepted" : r.message());
    if (c.accepted) {
      EXPECT_EQ(r->text(), "secure");
    } else {
      EXPECT_EQ(s.request_count(), 0u);
      EXPECT_FALSE(r.message().empty());
    }
  }
}

TEST(Tls, WssAcceptsOnlyVerifiedPeers) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    fakes::WsServer s(c.cert);
    s.echo();
    net::WsOptions opts;
    opts.roots = c.roots;
    auto r = fakes::run(net::WebSocket::connect("wss://" + c.host + ":" + std::to_string(s.port()) + "/live", opts));
    ASSERT_EQ(r.ok(), c.accepted) << (r.ok() ? "accepted" : r.message());
    if (c.accepted) {
      auto ws = *r;
      // The socket is a parameter rather than a capture, so the coroutine frame holds its own
      // reference across each suspension.
      auto m = fakes::run([](std::shared_ptr<net::WebSocket> ws) -> lode::rt::awaitable<lode::Result<net::WsMessage>> {
        if (auto st = co_await ws->send_text("over tls"); !st) co_return st.error();
        co_return co_await ws->receive();
      }(ws));
      ASSERT_TRUE(m.ok()) << m.message();
      EXPECT_EQ(m->data, "over tls");
    } else {
      // rfind from position 0 tests for a prefix; the reason after it is left open.
      EXPECT_EQ(r.message().rfind("TLS handshake with " + c.host + " failed: ", 0), 0u) << r.message();
      EXPECT_EQ(s.handshakes().size(), 0u);
    }
  }
}

}  // namespace
