#include "net/websocket.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "fakes/tcp_proxy.hpp"
#include "fakes/ws_server.hpp"
#include "net/net_test_util.hpp"
#include "testutil.hpp"

namespace {

namespace net = lode::net;
namespace rt = lode::rt;
using fakes::WsFrame;
using fakes::WsServer;
using namespace std::chrono_literals;
using Ws = std::shared_ptr<net::WebSocket>;

Ws connect_ok(const std::string& url, net::WsOptions opts = {}) {
  auto r = fakes::run(net::WebSocket::connect(url, std::move(opts)));
  if (!r.ok()) ADD_FAILURE() << r.message();
  return r.ok() ? *r : nullptr;
}

TEST(WebSocket, TextAndBinaryRoundTrip) {
  WsServer server;
  server.echo();
  Ws ws = connect_ok(server.url("/echo"));
  ASSERT_TRUE(ws);
  EXPECT_TRUE(ws->is_open());
  const std::string bytes("\x00\x01\xff\x80protobuf", 12);
  auto got = fakes::run([](Ws ws, std::string bytes) -> rt::awaitable<std::vector<net::WsMessage>> {
    std::vector<net::WsMessage> out;
    if (!(co_await ws->send_text(R"({"type":"hello"})"))) co_return out;
    if (auto m = co_await ws->receive(); m.ok()) out.push_back(*m);
    if (!(co_await ws->send_binary(bytes))) co_return out;
    if (auto m = co_await ws->receive(); m.ok()) out.push_back(*m);
    co_return out;
  }(ws, bytes));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].binary);
  EXPECT_EQ(got[0].data, R"({"type":"hello"})");
  EXPECT_TRUE(got[1].binary);
  EXPECT_EQ(got[1].data, bytes);
  auto rec = server.received();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_TRUE(rec[0].is_text());
  EXPECT_TRUE(rec[1].is_binary());
  EXPECT_EQ(rec[1].data, bytes);
}

TEST(WebSocket, HandshakeCarriesHeadersAndTarget) {
  WsServer server;
  server.greet({WsFrame::text("first"), WsFrame::binary("second")});
  net::WsOptions opts;
  opts.headers.push_back({"X-Plain", "p", false});
  opts.headers.push_back({"Authorization", "Bearer tok", true});
  opts.user_agent = "lodestone/0.2";
  Ws ws = connect_ok(server.url("/v2/stream?feed=iex"), opts);
  ASSERT_TRUE(ws);
  auto hs = server.handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].target, "/v2/stream?feed=iex");
  EXPECT_EQ(hs[0].header("X-Plain"), "p");
  EXPECT_EQ(hs[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(hs[0].header("User-Agent"), "lodestone/0.2");
  EXPECT_EQ(hs[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  auto first = fakes::run(ws->receive());
  auto second = fakes::run(ws->receive());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->data, "first");
  EXPECT_FALSE(first->binary);
  EXPECT_EQ(second->data, "second");
  EXPECT_TRUE(second->binary);
}

TEST(WebSocket, SendersWriteWhileAReceiverWaits) {
  WsServer server;
  server.echo();
  Ws ws = connect_ok(server.url());
  ASSERT_TRUE(ws);
  constexpr int kPerSender = 40;
  rt::start();
  // The receiver waits first, on a task of its own.
  rt::OneShot<std::vector<std::string>> done;
  auto receiver = rt::spawn([](Ws ws, rt::OneShot<std::vector<std::string>> done) -> rt::awaitable<void> {
    std::vector<std::string> got;
    while (got.size() < 2 * kPerSender) {
      auto m = co_await ws->receive();
      if (!m.ok()) break;
      got.push_back(m->data);
    }
    done.send(std::move(got));
  }(ws, done));
  // Two senders on tasks of their own, writing at the same time.
  auto sender = [](Ws ws, std::string tag) -> rt::awaitable<void> {
    for (int i = 0; i < kPerSender; ++i) {
      std::string msg = tag + ":" + std::to_string(i) + ":" + std::string(2000, tag[0]);
      if (!(co_await ws->send_text(msg))) co_return;
    }
  };
  auto a = rt::spawn(sender(ws, "a"));
  auto b = rt::spawn(sender(ws, "b"));
  auto got = fakes::run(done.receive());
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u * kPerSender);
  std::set<std::string> expected;
  for (int i = 0; i < kPerSender; ++i) {
    expected.insert("a:" + std::to_string(i) + ":" + std::string(2000, 'a'));
    expected.insert("b:" + std::to_string(i) + ":" + std::string(2000, 'b'));
  }
  EXPECT_EQ(std::set<std::string>(got->begin(), got->end()), expected);
  // Each sender's own order is kept.
  std::vector<std::string> as;
  std::copy_if(got->begin(), got->end(), std::back_inserter(as), [](const std::string& s) { return s[0] == 'a'; });
  ASSERT_EQ(as.size(), static_cast<size_t>(kPerSender));
  for (int i = 0; i < kPerSender; ++i) EXPECT_EQ(as[i].substr(0, as[i].find(':', 2)), "a:" + std::to_string(i));
}

TEST(WebSocket, ClientCloseAndServerClose) {
  {
    WsServer server;
    Ws ws = connect_ok(server.url());
    ASSERT_TRUE(ws);
    auto st = fakes::run(ws->close(1000, "bye"));
    EXPECT_TRUE(st.ok()) << st.message();
    EXPECT_FALSE(ws->is_open());
    ASSERT_TRUE(server.wait_for_frames(1));
    auto rec = server.received();
    ASSERT_TRUE(rec.back().is_close());
    EXPECT_EQ(rec.back().code, 1000);
    // Sending after close fails with a value, not a crash.
    EXPECT_FALSE(fakes::run(ws->send_text("late")).ok());
    EXPECT_FALSE(ws->closed_by_peer());
  }
  {
    WsServer server;
    Ws ws = connect_ok(server.url());
    ASSERT_TRUE(ws);
    ASSERT_TRUE(server.wait_for_open(1));
    server.close_all(4001);
    auto m = fakes::run(ws->receive());
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.message(), "websocket closed by peer (code 4001)");
    EXPECT_EQ(ws->close_code(), 4001);
    EXPECT_FALSE(ws->is_open());
    EXPECT_TRUE(ws->closed_by_peer());
    // A send racing the peer's close fails for that close, not as a cancelled write.
    auto late = fakes::run(ws->send_text("late"));
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.message(), "websocket closed by peer (code 4001)");
  }
}

TEST(WebSocket, AbortingAWaitingReceiverEndsItsTask) {
  WsServer server;
  Ws ws = connect_ok(server.url());
  ASSERT_TRUE(ws);
  rt::start();
  std::atomic<bool> receiving{false}, returned{false};
  auto task = rt::spawn([](Ws ws, std::atomic<bool>& receiving, std::atomic<bool>& returned) -> rt::awaitable<void> {
    receiving = true;
    auto m = co_await ws->receive();  // the server never sends
    returned = true;
  }(ws, receiving, returned));
  ASSERT_TRUE(server.wait_for_open(1));
  ASSERT_TRUE(testutil::eventually([&] { return receiving.load(); }));  // the receive is starting to wait
  task.abort();
  // A ceiling only: without the abort the task would wait for ever.
  EXPECT_TRUE(testutil::eventually([&] { return task.finished(); }));
  EXPECT_FALSE(returned);
}

// A link through a proxy that has stopped reading, with a receive waiting on it and a
// write under way that can never finish: more than the sockets on the way can hold, seen
// to have started by bytes reaching the held proxy.
struct StuckWrite {
  WsServer server;
  fakes::TcpProxy proxy{server.port()};
  Ws ws;
  // Shared with the receiving task, which may outlive a failed test.
  std::shared_ptr<std::atomic<bool>> received = std::make_shared<std::atomic<bool>>(false);
  rt::OneShot<lode::Status> sent;
  rt::TaskHandle receiver, sender;

  explicit StuckWrite(net::WsOptions opts = {}) {
    ws = connect_ok(proxy.url("ws") + "/", std::move(opts));
    if (!ws || !server.wait_for_open(1)) return;
    proxy.hold();
    rt::start();
    receiver = rt::spawn([](Ws ws, std::shared_ptr<std::atomic<bool>> received) -> rt::awaitable<void> {
      auto ev = co_await ws->receive_event();
      *received = true;
    }(ws, received));
    sender = rt::spawn([](Ws ws, rt::OneShot<lode::Status> sent) -> rt::awaitable<void> {
      std::string bytes(64u << 20, 'x');
      sent.send(co_await ws->send_binary(std::move(bytes)));
    }(ws, sent));
  }
  bool writing() const {
    return ws && testutil::eventually([&] { return proxy.held_bytes() > 0; });
  }
};

// A task aborted mid-write ends, though the write cannot be cancelled: the link, left with
// half a frame, ends with it, and so does the receive, which would otherwise hold the socket
// for ever.
TEST(WebSocket, AWriteCutShortEndsTheLinkForItsReceiver) {
  StuckWrite link;
  ASSERT_TRUE(link.writing());
  link.sender.abort();
  ASSERT_TRUE(testutil::eventually([&] { return link.sender.finished(); }));
  EXPECT_TRUE(testutil::eventually([&] { return link.received->load(); }));
  EXPECT_FALSE(link.ws->is_open());
}

// A close behind that write would wait for ever, and the receive with it: at the link's
// limit the link ends, and every operation on it with an error.
TEST(WebSocket, ADetachedCloseEndsTheLinkAtItsLimit) {
  net::WsOptions opts;
  opts.connect_timeout = 500ms;
  StuckWrite link(opts);
  ASSERT_TRUE(link.writing());
  link.ws->close_detached();
  auto st = fakes::run(rt::timeout(link.sent.receive(), 60s));  // a ceiling only
  ASSERT_TRUE(st && *st);
  EXPECT_FALSE((*st)->ok());
  EXPECT_TRUE(testutil::eventually([&] { return link.received->load(); }));
  EXPECT_FALSE(link.ws->is_open());
}

TEST(WebSocket, ConnectFailures) {
  // Handshake refused with an HTTP status.
  WsServer refusing;
  refusing.refuse_handshakes(401);
  auto r = fakes::run(net::WebSocket::connect(refusing.url()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "websocket handshake refused (HTTP 401)");

  // Nothing listening.
  auto port = nettest::closed_port();
  auto refused = fakes::run(net::WebSocket::connect("ws://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message().rfind("connect to 127.0.0.1:" + std::to_string(port) + " failed: ", 0), 0u)
      << refused.message();

  // A server that accepts the connection but never answers the handshake.
  fakes::HttpServer silent;
  silent.fallback([](const fakes::Req&) { return fakes::Resp::text("late").after(30s); });
  net::WsOptions opts;
  opts.connect_timeout = 300ms;
  auto slow = fakes::run(net::WebSocket::connect("ws://127.0.0.1:" + std::to_string(silent.port()) + "/", opts));
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.message(), "websocket connect to 127.0.0.1:" + std::to_string(silent.port()) + " timed out");

  for (const char* bad : {"http://127.0.0.1/", "nonsense", "wss://"}) {
    EXPECT_FALSE(fakes::run(net::WebSocket::connect(bad)).ok()) << bad;
  }
}

TEST(Tcp, ConnectWithTimeout) {
  fakes::HttpServer s;
  auto sock = fakes::run(net::tcp_connect("127.0.0.1", s.port(), 2000ms));
  ASSERT_TRUE(sock.ok()) << sock.message();
  EXPECT_TRUE(sock->is_open());
  EXPECT_EQ(sock->remote_endpoint().port(), s.port());

  auto port = nettest::closed_port();
  auto refused = fakes::run(net::tcp_connect("127.0.0.1", port, 2000ms));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message().rfind("connect to 127.0.0.1:" + std::to_string(port) + " failed: ", 0), 0u);
}

}  // namespace
