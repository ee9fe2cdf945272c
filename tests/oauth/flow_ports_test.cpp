// oauth_begin and the background flow on the fixed return ports (8451-8453): the probe,
// replacing a waiting flow, a taken port, the overall limit, and a real browser.
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <regex>

#include "net/http.hpp"
#include "oauth/oauth_fixture.hpp"

namespace {

using namespace oauthtest;
namespace oauth = lode::oauth;
namespace asio = boost::asio;
using asio::ip::tcp;

// `tries` connection attempts 20 ms apart (a minute by default), for a listener that is still starting.
std::string browse(std::uint16_t port, const std::string& target, int tries = 3000) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  for (int i = 0; i < tries; ++i) {
    s.connect({asio::ip::address_v4::loopback(), port}, ec);
    if (!ec) break;
    s = tcp::socket(io);
    std::this_thread::sleep_for(20ms);
  }
  if (ec) return "<no listener>";
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  asio::write(s, asio::buffer(req), ec);
  std::string out;
  asio::read(s, asio::dynamic_buffer(out), ec);
  return out;
}

// What a browser does with the sign-in URL: follow the service's redirect to the listener.
std::string follow(const std::string& signin_url) {
  auto res = lode::net::perform(lode::net::get(signin_url).redirects(false));
  if (!res || res->status != 302) return "<no redirect>";
  std::string loc = res->header("Location").value_or("");
  std::smatch m;
  if (!std::regex_match(loc, m, std::regex(R"(http://127\.0\.0\.1:(\d+)(/cb\?.*))"))) return "<bad location>";
  return browse(static_cast<std::uint16_t>(std::stoi(m[1])), m[2]);
}

// Holds the first flow that stores tokens in its storing step, its listener still bound,
// until released (at most 10 s): a listener of the token store runs inside the flow's
// task, on its thread, as a slow keychain would keep it there.
class StoreHold {
 public:
  StoreHold() : id_(oauth::on_tokens_replaced([s = s_](const std::string&) { s->hold(); })) {}
  ~StoreHold() {
    release();
    oauth::remove_listener(id_);
  }
  bool wait_held() {
    std::unique_lock lk(s_->mu);
    return s_->cv.wait_for(lk, 10s, [&] { return s_->held; });
  }
  void release() {
    std::lock_guard lk(s_->mu);
    s_->released = true;
    s_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, released = false;
    void hold() {
      std::unique_lock lk(mu);
      if (held) return;
      held = true;
      cv.notify_all();
      cv.wait_for(lk, 10s, [&] { return released; });
    }
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
  std::size_t id_;
};

class Flow : public OauthTest {
 protected:
  lode::Result<Json> begin(const std::string& provider) {
    return call(&shell, "oauth_begin", {{"provider", provider}});
  }
};

TEST_F(Flow, UnknownProviderAsksNothing) {
  fakes::SigninFake fake;
  point_at(fake.url(), fake.url());
  auto r = begin("Tastytrade");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "unknown provider 'Tastytrade'");
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(Flow, ProbeOutcomes) {
  const std::string kMissing = "<refused>";
  struct Case {
    const char* what;
    int primary, fallback;  // status each answers; 0: refuses connections
    std::string body;       // the body of a 400
    std::string want;       // "fallback"/"primary" for the URL of that base, else the error
  };
  const Case cases[] = {
      {"refused, then 302", 0, 302, "", "fallback"},
      {"404, then 302", 404, 302, "", "fallback"},
      {"200 is not success", 200, 302, "", "fallback"},
      {"302 at once", 302, 302, "", "primary"},
      {"308 counts as a redirect", 308, 500, "", "primary"},
      {"404, then 500", 404, 500, "", "sign-in service returned 500; try again shortly"},
      {"400 with a JSON error", 400, 302, R"({"error":"provider disabled"})", "provider disabled"},
      {"400 not JSON", 400, 302, "<html>", "bad request"},
      {"503", 503, 302, "",
       "tastytrade (live) sign-in isn't configured on the server yet -- that environment's OAuth app registration "
       "(client id + secret) is still pending."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::HttpServer primary, fallback;
    auto script = [&](int status) {
      return [&, status](const fakes::Req&) {
        if (status >= 300 && status < 400) return fakes::Resp::redirect("http://127.0.0.1:1/elsewhere", status);
        return fakes::Resp::text(c.body, status);
      };
    };
    primary.fallback(script(c.primary));
    fallback.fallback(script(c.fallback));
    point_at(c.primary ? primary.url() : refused_url(), fallback.url());
    auto r = begin("tastytrade");
    std::size_t fallback_asked = fallback.request_count();
    if (c.want == "fallback" || c.want == "primary") {
      ASSERT_TRUE(r.ok()) << r.message();
      const fakes::HttpServer& base = c.want == "fallback" ? fallback : primary;
      std::regex form(std::regex_replace(base.url(), std::regex(R"([.])"), R"(\.)") +
                      R"(/tastytrade/authorize\?state=[A-Za-z0-9_-]{32}&code_challenge=[A-Za-z0-9_-]{43}&env=live)");
      EXPECT_TRUE(std::regex_match(r.value().get<std::string>(), form)) << r.value();
      EXPECT_EQ(base.last().target, r.value().get<std::string>().substr(base.url().size()));
      EXPECT_EQ(fallback_asked, c.want == "fallback" ? 1u : 0u);
      EXPECT_FALSE(base.last().has_header("User-Agent"));
      EXPECT_NE(browse(8451, "/favicon.ico"), "<no listener>");  // the flow is waiting
      oauth::testing::stop_flow();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.message(), c.want);
      EXPECT_EQ(fallback_asked, c.primary == 404 ? 1u : 0u);
    }
  }
  // Nothing reachable at all.
  point_at(refused_url(), refused_url());
  auto r = begin("coinbase");
  ASSERT_FALSE(r.ok());
  // In plain words, with what to do; libcurl's own text is for the log only.
  EXPECT_EQ(r.message(), "can't reach the sign-in service: it refused the connection. Try again in a few minutes.");
  EXPECT_TRUE(shell.results().empty());
}

TEST_F(Flow, SandboxOnlyForTastytrade) {
  fakes::SigninFake fake;
  point_at(fake.url(), refused_url());
  ::setenv("LODESTONE_TT_SANDBOX", "1", 1);
  auto r = begin("tastytrade");
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r.value().get<std::string>().find("&env=sandbox"), std::string::npos);
  r = begin("coinbase");
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r.value().get<std::string>().find("&env=live"), std::string::npos);
}

// Each new sign-in replaces the waiting one on the same port; only the last reports.
TEST_F(Flow, ReplacingRebindsTheSamePort) {
  fakes::SigninFake fake;
  point_at(fake.url(), refused_url());
  std::string url;
  for (int i = 0; i < 20; ++i) {
    auto r = begin("tastytrade");
    ASSERT_TRUE(r.ok()) << i << ": " << r.message();
    url = r.value().get<std::string>();
  }
  // A sign-in whose probe fails leaves the waiting one alone.
  fake.authorize_status(503);
  ASSERT_FALSE(begin("tastytrade").ok());
  fake.authorize_status(302);

  std::string reply = follow(url);
  EXPECT_NE(reply.find("<h2>lodestone connected</h2>"), std::string::npos) << reply;
  ASSERT_TRUE(shell.wait_results(1));
  // A replaced flow's report shows here; a slow machine only makes this window look at less.
  std::this_thread::sleep_for(300ms);
  auto results = shell.results();
  ASSERT_EQ(results.size(), 1u) << Json(results).dump();
  EXPECT_EQ(results[0].dump(), R"({"ok":true,"provider":"tastytrade"})");
  EXPECT_EQ(call(&shell, "oauth_connected", {{"provider", "tastytrade"}}).value(), Json(true));
}

// A replaced flow that was still waiting for the one before it ends at once, so a third
// sign-in must wait for the first too: its listener holds the port until its task ends.
TEST_F(Flow, ReplacingWaitsForEveryEarlierFlow) {
  fakes::SigninFake fake;
  point_at(fake.url(), refused_url());
  StoreHold hold;
  auto first = begin("tastytrade");
  ASSERT_TRUE(first.ok()) << first.message();
  auto browser = std::async(std::launch::async, [url = first.value().get<std::string>()] { return follow(url); });
  ASSERT_TRUE(hold.wait_held());          // the first flow is storing, its port bound
  ASSERT_TRUE(begin("tastytrade").ok());  // the second waits for the first
  auto third = begin("tastytrade");       // and is replaced while it waits
  ASSERT_TRUE(third.ok()) << third.message();
  // Binding the port now would fail within milliseconds; a slow machine only makes this window look at less.
  bool early = shell.wait_results(1, 2s);
  hold.release();
  (void)browser.get();
  ASSERT_FALSE(early) << Json(shell.results()).dump();

  std::string reply = follow(third.value().get<std::string>());
  EXPECT_NE(reply.find("<h2>lodestone connected</h2>"), std::string::npos) << reply;
  ASSERT_TRUE(shell.wait_results(1));
  EXPECT_EQ(shell.results()[0].dump(), R"({"ok":true,"provider":"tastytrade"})");
}

TEST_F(Flow, TakenPortArrivesAsTheEvent) {
  fakes::SigninFake fake;
  point_at(fake.url(), refused_url());
  asio::io_context io;
  tcp::acceptor taken(io);
  taken.open(tcp::v4());
  // Connections an earlier test closed on this port may linger in TIME-WAIT; they must not
  // keep this listener off it. The sign-in's own bind still fails while it listens.
  taken.set_option(tcp::acceptor::reuse_address(true));
  taken.bind({asio::ip::address_v4::loopback(), 8452});
  taken.listen();
  auto r = begin("coinbase");
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_TRUE(shell.wait_results(1));
  auto ev = shell.results()[0];
  EXPECT_EQ(ev["ok"], false);
  EXPECT_EQ(ev["provider"], "coinbase");
  EXPECT_EQ(ev["error"].get<std::string>().rfind("couldn't open the local sign-in port 8452 (", 0), 0u) << ev;
  EXPECT_EQ(ev.begin().key(), "error");
}

TEST_F(Flow, OverallLimit) {
  LogCapture log;
  fakes::SigninFake fake;
  point_at(fake.url(), refused_url());
  oauth::testing::set_timings({std::chrono::milliseconds(400), std::chrono::milliseconds(5000)});
  ASSERT_TRUE(begin("alpaca").ok());
  ASSERT_TRUE(shell.wait_results(1, 60s));
  // A second report shows here; a slow machine only makes this window look at less.
  std::this_thread::sleep_for(500ms);
  auto results = shell.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].dump(),
            R"({"error":"timed out waiting for the browser sign-in","ok":false,"provider":"alpaca"})");
  EXPECT_NE(log.all().find("alpaca connect failed: timed out waiting for the browser sign-in"), std::string::npos);
  EXPECT_EQ(browse(8453, "/cb", 1), "<no listener>");
}

// Debian's chromium opens the sign-in URL, follows the redirect to the listener (with
// whatever connections it opens ahead), and nothing secret reaches the log.
TEST_F(Flow, RealBrowser) {
  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no chromium";
  LogCapture log;
  fakes::SigninFake fake;
  point_at(fake.url(), refused_url());
  auto r = begin("tastytrade");
  ASSERT_TRUE(r.ok()) << r.message();
  std::string url = r.value().get<std::string>();
  testutil::TempDir profile;
  std::string dom = (profile.path / "dom.html").string();
  std::string cmd =
      "timeout 90 /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
      "--disable-component-update --no-first-run --user-data-dir='" +
      (profile.path / "p").string() + "' --dump-dom '" + url + "' > '" + dom + "' 2>/dev/null";
  int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0);
  EXPECT_NE(testutil::read_file(dom).find("lodestone connected"), std::string::npos) << testutil::read_file(dom);
  ASSERT_TRUE(shell.wait_results(1, 60s));
  EXPECT_EQ(shell.results()[0].dump(), R"({"ok":true,"provider":"tastytrade"})");
  EXPECT_EQ(fake.count("exchange"), 1u);

  std::string text = log.all();
  EXPECT_NE(text.find("tastytrade connected"), std::string::npos) << text;
  auto secrets = fake.secrets();
  ASSERT_GE(secrets.size(), 3u);  // the code and both tokens
  auto state_at = url.find("state=") + 6;
  secrets.push_back(url.substr(state_at, 32));
  for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << "the log holds a secret";
  for (const auto& e : shell.results())
    for (const auto& s : secrets) EXPECT_EQ(e.dump().find(s), std::string::npos);
}

}  // namespace
