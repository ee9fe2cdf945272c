// The loopback return listener, the code exchange and token access with its refresh,
// against the fake sign-in service on ports chosen at run time.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "fakes/run.hpp"
#include "net/http.hpp"
#include "oauth/oauth_fixture.hpp"
#include "oauth/signin_internal.hpp"

namespace {

using namespace oauthtest;
namespace oauth = lode::oauth;
namespace asio = boost::asio;
using asio::ip::tcp;
using oauth::StoredTokens;

// A browser: sends the bytes (in pieces, with a pause between) and reads the reply.
// `tries` connection attempts 20 ms apart (a minute by default), for a listener that is still starting.
std::string browse(std::uint16_t port, std::vector<std::string> pieces, std::chrono::milliseconds gap = 50ms,
                   int tries = 3000) {
  // Gives "<no listener>" when no attempt connects. Otherwise it returns all bytes up to the end
  // of the stream, so it blocks until the listener closes the connection.
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  for (int i = 0; i < tries; ++i) {
    s.connect({asio::ip::address_v4::loopback(), port}, ec);
    if (!ec) break;
    // A socket whose connect failed is replaced, because its state is not dependable for another
    // attempt.
    s = tcp::socket(io);
    std::this_thread::sleep_for(20ms);
  }
  if (ec) return "<no listener>";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) std::this_thread::sleep_for(gap);
    asio::write(s, asio::buffer(pieces[i]), ec);
  }
  std::string out;
  // Reading ends with an end-of-file error in ec, which is the normal outcome here and therefore
  // not checked.
  asio::read(s, asio::dynamic_buffer(out), ec);
  return out;
}
std::string get(std::uint16_t port, const std::string& target) {
  return browse(port, {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
}

// Compares the whole reply, headers included, so a change in either the page or its header block
// shows up.
bool is_success(const std::string& reply) { return reply == oauth::page_reply(oauth::kSuccessPage); }
bool is_failure(const std::string& reply) { return reply == oauth::page_reply(oauth::kFailurePage); }

// Returns before the port is bound, which is why browse keeps retrying its connection. The future
// becomes ready when the sign-in ends, not when the listener is up.
std::future<lode::Status> listen(std::string provider, std::uint16_t port, std::string state, std::string verifier) {
  return fakes::start(oauth::listen_and_exchange(provider, port, state, verifier));
}

// Starts a sign-in at the fake as the browser would and returns the code it issues.
std::string code_from(fakes::SigninFake& fake, const std::string& state, const std::string& verifier) {
  // Redirects stay off because the issued code is in the Location header, and following it would
  // call the return address before the test does. The challenge comes from the same verifier the
  // listener later sends, so the two match at the exchange.
  auto res = lode::net::perform(lode::net::get(fake.url() + "/tastytrade/authorize?state=" + state +
                                               "&code_challenge=" + oauth::challenge_of(verifier) + "&env=live")
                                    .redirects(false));
  EXPECT_TRUE(res.ok());
  auto loc = res->header("Location").value_or("");
  // Cuts from behind "code=" (5 characters) to the next '&': "cb?code=abc&state=s" gives "abc".
  // Without a later '&' the length is huge and substr clips it to the end of the text.
  auto at = loc.find("code=");
  return loc.substr(at + 5, loc.find('&', at) - at - 5);
}

// Searches again from the start after each replacement, so a value must not contain its own
// placeholder or the loop would not end.
std::string fill(std::string t, const std::string& code, const std::string& state) {
  for (auto [key, value] : {std::pair{std::string("{code}"), code}, std::pair{std::string("{state}"), state}})
    for (auto at = t.find(key); at != std::string::npos; at = t.find(key)) t.replace(at, key.size(), value);
  return t;
}

class Listener : public OauthTest {
 protected:
  void SetUp() override {
    OauthTest::SetUp();
    // The base SetUp may have skipped the test, and its return does not stop this function.
    if (IsSkipped()) return;
    // The fallback refuses connections, so a successful exchange can only have come from the fake.
    point_at(fake.url(), refused_url());
  }
  fakes::SigninFake fake;
};

TEST(SigninValues, RandomTextPkceAndPages) {
  // Base64 turns 3 bytes into 4 characters: 48 bytes give 64, 24 give 32 and 300 give 400. All
  // three counts divide by 3, so no padding is due.
  for (auto [n, len] : {std::pair{48u, 64u}, std::pair{24u, 32u}, std::pair{300u, 400u}}) {
    auto a = oauth::rand_b64(n), b = oauth::rand_b64(n);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), len);
    EXPECT_NE(*a, *b);
    // These characters have a meaning of their own in a URL query, where the text is placed
    // without escaping.
    EXPECT_EQ(a->find_first_of("+/="), std::string::npos);
  }
  // RFC 7636, appendix B.
  EXPECT_EQ(oauth::challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(oauth::kNotFoundReply.size(), 64u);
  EXPECT_EQ(oauth::kSuccessPage.size(), 225u);
  EXPECT_EQ(oauth::kFailurePage.size(), 243u);
  // The length in the header has to follow the page: 225 is the size checked for the success page
  // above.
  EXPECT_NE(oauth::page_reply(oauth::kSuccessPage).find("Content-Length: 225\r\n"), std::string::npos);
  EXPECT_EQ(oauth::port_of("tastytrade"), 8451);
  EXPECT_EQ(oauth::port_of("coinbase"), 8452);
  EXPECT_EQ(oauth::port_of("alpaca"), 8453);
  // Provider names are matched with their case, so the capital letter makes this an unknown
  // provider.
  EXPECT_EQ(oauth::port_of("Tastytrade"), std::nullopt);
  EXPECT_EQ(oauth::status_text(307), "307 Temporary Redirect");
  EXPECT_EQ(oauth::status_text(401), "401 Unauthorized");
}

TEST(SigninValues, CallbackQueryAndItsLogLine) {
  struct Case {
    const char* target;
    std::optional<std::string> code, state, error, desc;
  };
  using O = std::optional<std::string>;
  // The last of two equal keys wins, and only the first '?' starts the query. A key without a
  // value gives an empty string, which differs from an absent key. In code and state a '+' stays,
  // while the description turns it into a space after percent-decoding, so "%2B" ends up as a
  // space there too. Escapes that are not hex or do not make valid UTF-8 stay as written.
  const Case cases[] = {
      {"/cb?code=c&state=s", "c", "s", O{}, O{}},
      {"/cb?state=a+b&code=%41%2B", "A+", "a+b", O{}, O{}},
      {"/cb?code=1&code=2&state=s", "2", "s", O{}, O{}},
      {"/cb?code=x?y&state=s?t", "x?y", "s?t", O{}, O{}},
      {"/cb?error=access_denied&error_description=access+denied%2Bnow", O{}, O{}, "access_denied", "access denied now"},
      {"/cb?code&state=", "", "", O{}, O{}},
      {"/cb?code=%ff&state=%zz", "%ff", "%zz", O{}, O{}},
      {"/cb?CODE=c&other=1", O{}, O{}, O{}, O{}},
      {"/cb", O{}, O{}, O{}, O{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto cb = oauth::parse_callback(c.target);
    EXPECT_EQ(cb.code, c.code);
    EXPECT_EQ(cb.state, c.state);
    EXPECT_EQ(cb.error, c.error);
    EXPECT_EQ(cb.error_description, c.desc);
  }
  // Code and state are logged as present or absent only. The error text is quoted and escaped, so
  // its line break cannot start a new log line.
  oauth::Callback cb{"secret-code", "secret-state", "bad \"x\"\n", std::nullopt};
  EXPECT_EQ(oauth::callback_line(cb, false),
            "callback: has_code=true has_state=true state_match=false error=Some(\"bad \\\"x\\\"\\n\") desc=None");
}

// Each case: the requests in order and the reply each gets; the last one ends the sign-in.
TEST_F(Listener, TargetsAndQueries) {
  struct Step {
    std::string target;
    char reply;  // 'n' not found, 's' success page, 'f' failure page
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string result;  // "" for success
  };
  // A failure page alone does not end the sign-in. A code with a wrong or missing state, or an
  // error with another state, leaves the listener waiting for the next request. An error with the
  // right state or with none ends it, and so does the right state without a code.
  const Case cases[] = {
      {"other paths first", {{"/favicon.ico", 'n'}, {"/", 'n'}, {"/cb?code={code}&state={state}", 's'}}, ""},
      {"only the prefix is tested", {{"/cbx?code={code}&state={state}", 's'}}, ""},
      {"code twice: the second", {{"/cb?code=nope&code={code}&state={state}", 's'}}, ""},
      {"good return with an error still exchanges", {{"/cb?code={code}&error=x&state={state}", 's'}}, ""},
      {"wrong state, then no state, then the right one",
       {{"/cb?code={code}&state=old", 'f'}, {"/cb?code={code}", 'f'}, {"/cb?code={code}&state={state}", 's'}},
       ""},
      {"right state, no code", {{"/cb?state={state}", 'f'}}, "state mismatch or missing code in the sign-in response"},
      {"error alone", {{"/cb?error=access_denied&state={state}", 'f'}}, "sign-in failed: access_denied"},
      {"error with an empty description",
       {{"/cb?error=access_denied&error_description=&state={state}", 'f'}},
       "sign-in failed: access_denied"},
      {"error with a description",
       {{"/cb?error=access_denied&error_description=user+said+no&state={state}", 'f'}},
       "sign-in failed: access_denied - user said no"},
      {"a refusal without a state ends the sign-in",
       {{"/cb?error=access_denied", 'f'}},
       "sign-in failed: access_denied"},
      {"a refusal without a state, with a description",
       {{"/cb?error=access_denied&error_description=user+said+no", 'f'}},
       "sign-in failed: access_denied - user said no"},
      {"a refusal with another sign-in's state is that sign-in's",
       {{"/cb?error=access_denied&state=old", 'f'}, {"/cb?code={code}&state={state}", 's'}},
       ""},
      {"a code needs the right state, an error beside it or not",
       {{"/cb?code={code}&error=x", 'f'}, {"/cb?code={code}&state={state}", 's'}},
       ""},
      {"second ? belongs to the value: the service refuses the code",
       {{"/cb?state={state}&code={code}?x", 'f'}},
       "invalid_grant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts without tokens, so that the load after the steps tells whether this case stored any.
    clear_slots("tastytrade");
    LogCapture log;
    std::string state = *oauth::rand_b64(24), verifier = *oauth::rand_b64(48);
    // A fresh code for each case, issued against this case's verifier.
    std::string code = code_from(fake, state, verifier);
    std::uint16_t port = free_port();
    auto done = listen("tastytrade", port, state, verifier);
    for (const auto& step : c.steps) {
      // get returns once the connection is closed, so the steps reach the listener strictly one
      // after another.
      std::string reply = get(port, fill(step.target, code, state));
      if (step.reply == 'n') {
        EXPECT_EQ(reply, oauth::kNotFoundReply);
      } else if (step.reply == 's') {
        EXPECT_TRUE(is_success(reply)) << reply;
      } else if (step.reply == 'f') {
        EXPECT_TRUE(is_failure(reply)) << reply;
      }
    }
    // Checked before get, which would block without limit if the sign-in never ended.
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    auto s = done.get();
    EXPECT_EQ(s ? std::string() : s.message(), c.result);
    // Tokens must be stored exactly when the sign-in succeeded; a refusal leaves the slot empty.
    EXPECT_EQ(oauth::load("tastytrade").has_value(), c.result.empty());
    // One attempt is enough: with the default 3000 tries at 20 ms, a closed port would cost a
    // minute per case.
    EXPECT_EQ(browse(port, {"GET /cb HTTP/1.1\r\n\r\n"}, 0ms, 1), "<no listener>");  // the socket is closed
    std::string text = log.all();
    // The capture runs at debug level, so this covers the most detailed lines as well.
    EXPECT_EQ(text.find(code), std::string::npos);
    EXPECT_EQ(text.find(state), std::string::npos);
    EXPECT_EQ(text.find(verifier), std::string::npos);
  }
}

// Idle connections (more of them than are kept waiting) neither hold the return up nor
// outlive the sign-in, however long each may take to send its request.
TEST_F(Listener, IdleConnectionsDoNotHoldTheReturn) {
  // Both values, 300 s and 120 s, are longer than the 60 s waits below. An idle connection
  // released only by a time-out would therefore fail the test instead of passing late.
  oauth::testing::set_timings({std::chrono::milliseconds(300'000), std::chrono::milliseconds(120'000)});
  for (std::string target : {"/cb?error=access_denied", "/cb?code={code}&state={state}"}) {
    SCOPED_TRACE(target);
    clear_slots("tastytrade");
    std::string state = *oauth::rand_b64(24), verifier = *oauth::rand_b64(48);
    std::string code = code_from(fake, state, verifier);
    std::uint16_t port = free_port();
    auto done = listen("tastytrade", port, state, verifier);
    // Declared before the sockets so that it is destroyed after them, as they depend on it.
    asio::io_context io;
    std::vector<tcp::socket> idle;
    for (int n = 0; n < 40; ++n) {
      tcp::socket s(io);
      boost::system::error_code ec;
      // The listener starts in the background, so the first connection may come before the port is
      // bound.
      for (int i = 0; i < 3000; ++i) {
        s.connect({asio::ip::address_v4::loopback(), port}, ec);
        if (!ec) break;
        s = tcp::socket(io);
        std::this_thread::sleep_for(20ms);
      }
      ASSERT_FALSE(ec);
      idle.push_back(std::move(s));
    }
    // The request that matters arrives behind forty silent connections.
    std::string reply = get(port, fill(target, code, state));
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    auto s = done.get();
    // One check serves both targets: the refusal ends with its message, the good return with an
    // empty string.
    EXPECT_EQ(s ? std::string() : s.message(),
              target.find("error") != std::string::npos ? "sign-in failed: access_denied" : "");
    EXPECT_TRUE(s ? is_success(reply) : is_failure(reply)) << reply;
    for (auto& sock : idle) {  // each was let go: it reads its end, long before its read time-out
      pollfd p{sock.native_handle(), POLLIN, 0};
      // A close by the other side makes the socket readable, so poll returns 1 then; 0 after 60 s
      // means it is still open.
      ASSERT_EQ(::poll(&p, 1, 60000), 1) << "an idle connection is still held";
      char byte;
      // Zero is an orderly end and a negative value a reset. Either shows the listener let go,
      // while a positive count would mean it sent data to a connection that asked nothing.
      EXPECT_LE(::recv(sock.native_handle(), &byte, 1, 0), 0);
    }
  }
}

TEST_F(Listener, HeadInTwoWrites) {
  std::string state = *oauth::rand_b64(24), verifier = *oauth::rand_b64(48);
  std::string code = code_from(fake, state, verifier);
  std::uint16_t port = free_port();
  auto done = listen("tastytrade", port, state, verifier);
  std::string head = fill("GET /cb?code={code}&state={state} HTTP/1.1\r\nHost: x\r\n\r\n", code, state);
  // "GET /cb?code=" is 13 characters, so a cut at 20 falls inside the code. The pause lets the
  // first part arrive alone, and a listener that parsed after one read would see a broken request
  // line.
  std::string reply = browse(port, {head.substr(0, 20), head.substr(20)}, 200ms);
  EXPECT_TRUE(is_success(reply)) << reply;
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(done.get());
}

TEST_F(Listener, PortTaken) {
  asio::io_context io;
  // Stays open to the end of the test, so the listener's own bind on this port has to fail.
  tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
  std::uint16_t port = taken.local_endpoint().port();
  auto s = fakes::run(oauth::listen_and_exchange("tastytrade", port, "s", "v"));
  ASSERT_FALSE(s.ok());
  // rfind with position 0 tests for a prefix. The text between the brackets comes from the system
  // and varies by platform, so only the words around it are compared.
  EXPECT_EQ(s.message().rfind(fmt::format("couldn't open the local sign-in port {} (", port), 0), 0u) << s.message();
  EXPECT_NE(s.message().find("); close whatever is using it and retry"), std::string::npos);
}

// The exchange against scripted services: which base is asked and what the error says.
TEST_F(OauthTest, ExchangeOutcomes) {
  struct Case {
    const char* what;
    bool primary_refuses;
    int status;        // the answering service's status
    std::string body;  // its body
    bool fallback_asked;
    std::string result;  // "" for stored
    StoredTokens stored;
  };
  // Only a refused connection moves on to the fallback. A status from the primary is final, even a
  // 503, and a reply without a usable "error" text is reported by its status line.
  const Case cases[] = {
      {"refused, then 400 with a JSON error", true, 400, R"({"error":"invalid_grant"})", true, "invalid_grant", {}},
      {"503 is final", false, 503, "down", false, "sign-in service returned 503 Service Unavailable", {}},
      {"JSON error empty", false, 401, R"({"error":""})", false, "sign-in service returned 401 Unauthorized", {}},
      {"a redirect is not followed", false, 307, "", false, "sign-in service returned 307 Temporary Redirect", {}},
      {"2xx not a token",
       false,
       200,
       R"({"token":"x"})",
       false,
       "invalid JSON response: access_token missing or not text",
       {}},
      {"no expires_in, no refresh token", false, 200, R"({"access_token":"at"})", false, "", {"at", {}, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_slots("tastytrade");
    fakes::HttpServer primary, fallback, elsewhere;
    // The service meant to answer gets the script. In the refusing case the primary server runs
    // too, but its address is not handed out.
    fakes::HttpServer& answering = c.primary_refuses ? fallback : primary;
    answering.on("POST", "/tastytrade/exchange", [&](const fakes::Req&) {
      fakes::Resp r = fakes::Resp::text(c.body, c.status);
      // Following this would send the code and verifier to another host, so elsewhere must end
      // with no requests.
      if (c.status == 307) r.header("Location", elsewhere.url("/steal"));
      return r;
    });
    point_at(c.primary_refuses ? refused_url() : primary.url(), fallback.url());
    std::uint16_t port = free_port();
    // Fixed texts are enough here, because the scripted service does not check the verifier
    // against a challenge.
    auto done = listen("tastytrade", port, "st", "ver");
    std::string reply = get(port, "/cb?code=the-code&state=st");
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    auto s = done.get();
    EXPECT_EQ(s ? std::string() : s.message(), c.result);
    // The page depends on how the exchange went, so the listener holds the browser's reply back
    // until the service has answered.
    EXPECT_EQ(c.result.empty() ? is_success(reply) : is_failure(reply), true) << reply;
    EXPECT_EQ(fallback.request_count() > 0, c.fallback_asked);
    EXPECT_EQ(elsewhere.request_count(), 0u);
    if (c.result.empty()) {
      // Without "expires_in" the expiry is stored as 0, and without a refresh token that field
      // stays empty.
      EXPECT_EQ(oauth::load("tastytrade"), c.stored);
    } else {
      EXPECT_EQ(oauth::load("tastytrade"), std::nullopt);
    }
    const auto& asked = answering.last();
    EXPECT_EQ(asked.target, "/tastytrade/exchange?env=live");
    // The body is compared as text, which fixes the key order as well as the values.
    EXPECT_EQ(asked.body, R"({"code":"the-code","code_verifier":"ver"})");
  }
}

// ---- token access ------------------------------------------------------------------

class Tokens : public OauthTest {
 protected:
  void SetUp() override {
    OauthTest::SetUp();
    if (IsSkipped()) return;
    // Pins the wall clock to kNow so that expiry sums come out exact; the base TearDown resets it.
    lode::clock::testing::set_wall([] { return lode::UtcTime(std::chrono::seconds(kNow)); });
  }
  static constexpr std::int64_t kNow = 1'800'000'000;
  static lode::Result<std::string> token(const std::string& provider = "tastytrade") {
    return fakes::run(oauth::access_token(provider));
  }
};

TEST_F(Tokens, RefreshOnlyWhenDue) {
  struct Case {
    std::int64_t expires_at;
    bool refreshes;
  };
  // A token is due from 60 s before its expiry: at kNow + 61 it is still used, at kNow + 60 it is
  // refreshed. Zero means the expiry is unknown, and such a token is used as it is.
  const Case cases[] = {{kNow + 61, false}, {kNow + 60, true}, {0, false}, {kNow - 500, true}, {kNow, true}};
  fakes::HttpServer svc;
  svc.on("POST", "/tastytrade/refresh", [](const fakes::Req&) {
    return fakes::Resp::json({{"access_token", "fresh"}, {"expires_in", 900}});
  });
  point_at(svc.url(), refused_url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_at);
    // One server serves all cases, so each case looks at the increase and not at the total.
    std::size_t before = svc.request_count();
    ASSERT_TRUE(oauth::store("tastytrade", StoredTokens{"stored", "rt", c.expires_at}));
    auto t = token();
    ASSERT_TRUE(t) << t.message();
    EXPECT_EQ(*t, c.refreshes ? "fresh" : "stored");
    EXPECT_EQ(svc.request_count() - before, c.refreshes ? 1u : 0u);
    if (c.refreshes) {
      EXPECT_EQ(svc.last().body, R"({"refresh_token":"rt"})");
      EXPECT_EQ(svc.last().target, "/tastytrade/refresh?env=live");
      // No refresh token in the reply: the one sent is kept.
      EXPECT_EQ(oauth::load("tastytrade"), (StoredTokens{"fresh", "rt", kNow + 900}));
    }
  }
}

TEST_F(Tokens, RefreshFailuresKeepTheRecord) {
  struct Case {
    const char* what;
    bool primary_refuses, fallback_refuses;
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"401 empty error", false, false, 401, R"({"error":""})", "sign-in service returned 401 Unauthorized"},
      {"401 not JSON", false, false, 401, "nope", "sign-in service returned 401 Unauthorized"},
      {"400 JSON error", false, false, 400, R"({"error":"invalid_grant"})", "invalid_grant"},
      {"307 not followed", false, false, 307, "", "sign-in service returned 307 Temporary Redirect"},
      {"2xx not JSON", false, false, 200, "<html>", "invalid JSON response: not one token object"},
      {"both unreachable", true, true, 200, "", "can't reach the sign-in service: it refused the connection."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh servers per case, so the request counts at the end belong to this case alone.
    fakes::HttpServer svc, elsewhere;
    svc.on("POST", "/coinbase/refresh", [&](const fakes::Req&) {
      fakes::Resp r = fakes::Resp::text(c.body, c.status);
      if (c.status == 307) r.header("Location", elsewhere.url("/coinbase/refresh"));
      return r;
    });
    // Primary and fallback are the same server here, so a second try after a refusal by status
    // would show up as a count of 2.
    point_at(c.primary_refuses ? refused_url() : svc.url(), c.fallback_refuses ? refused_url() : svc.url());
    // One second past its expiry, so the call must try a refresh.
    StoredTokens before{"old", "rt-1", kNow - 1};
    ASSERT_TRUE(oauth::store("coinbase", before));
    auto t = token("coinbase");
    ASSERT_FALSE(t.ok());
    // Only the start is compared, since some messages go on with further detail.
    EXPECT_EQ(t.message().rfind(c.error, 0), 0u) << t.message();
    EXPECT_EQ(t.message().find("rt-1"), std::string::npos);
    // A failed refresh must leave the stored tokens as they were, or a passing fault would force
    // the user to sign in again.
    EXPECT_EQ(oauth::load("coinbase"), before);
    EXPECT_EQ(elsewhere.request_count(), 0u);
    EXPECT_EQ(svc.request_count(), c.primary_refuses ? 0u : 1u);  // a refusal by status is final
  }
}

TEST_F(Tokens, NotConnectedAndExpiredWithoutRefreshToken) {
  auto t = token();
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.message(), "tastytrade is not connected");
  // The expiry equals the present time, so the token is due, and with no refresh token there is
  // nothing to renew it with.
  ASSERT_TRUE(oauth::store("tastytrade", StoredTokens{"a", std::nullopt, kNow}));
  t = token();
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.message(), "tastytrade session expired; reconnect in the broker panel");
  // The command reports the same kind of error as the direct call, with the provider's own name in
  // it.
  auto probe = call(&shell, "oauth_probe", {{"provider", "alpaca"}});
  ASSERT_FALSE(probe.ok());
  EXPECT_EQ(probe.message(), "alpaca is not connected");
}

TEST_F(Tokens, ConcurrentCallersMakeOneRefresh) {
  // 900: the refreshed token is no longer due. 30: it is still due, so only its identity
  // tells the waiting callers that someone refreshed; the refresh is held until all ten
  // found the old one.
  for (const std::int64_t expires_in : {900, 30}) {
    SCOPED_TRACE(expires_in);
    LogCapture log;
    fakes::SigninFake fake;
    point_at(fake.url(), refused_url());
    // Seed the store with a refresh token the fake issued.
    std::string state = "s", verifier = *oauth::rand_b64(48);
    auto res = lode::net::perform(lode::net::post(fake.url() + "/tastytrade/exchange?env=live")
                                      .json({{"code", code_from(fake, state, verifier)}, {"code_verifier", verifier}}));
    ASSERT_TRUE(res && res->status == 200);
    // Stores the refresh token with an empty access token and an expiry long past, so the first
    // caller already finds it due.
    ASSERT_TRUE(oauth::set_grant("tastytrade", fake.last_refresh_token()));
    fake.expires_in(expires_in);
    // 30 lies inside the 60 s margin, so the refreshed token counts as due at once; 900 does not
    // and needs no hold.
    const bool hold = expires_in < 60;
    fake.hold_refresh(hold);

    std::vector<std::future<lode::Result<Json>>> calls;
    // call blocks its thread, so each of the ten callers gets one of its own.
    for (int i = 0; i < 10; ++i)
      calls.push_back(std::async(std::launch::async, [&] {
        return call(&shell, "oauth_probe", {{"provider", "tastytrade"}});
      }));
    if (hold) {
      auto due = [&] {
        auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
          return l.find("access_token(tastytrade): due for refresh") != std::string::npos;
        });
      };
      EXPECT_TRUE(testutil::eventually([&] { return due() >= 10; }));
      // Waiting for at least ten and then asking for exactly ten catches a caller that logged the
      // line twice.
      EXPECT_EQ(due(), 10);
      // Released only now: a caller arriving after the refresh would find the new token, see it as
      // due and rightly refresh again.
      fake.hold_refresh(false);
    }
    for (auto& f : calls) {
      auto r = f.get();
      ASSERT_TRUE(r.ok()) << r.message();
      // The probe answers null, so the token itself does not reach the window.
      EXPECT_EQ(r.value(), Json(nullptr));
    }
    // The fake is new in each round, so this counts the refreshes of these ten callers only.
    EXPECT_EQ(fake.count("refresh"), 1u);
    auto stored = oauth::load("tastytrade");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->expires_at, kNow + expires_in);
    EXPECT_EQ(stored->refresh_token, fake.last_refresh_token());
  }
}

// The provider answers an order's refresh with a new refresh token (the one sent is used up)
// while a keychain call that does not answer holds the order lane. The order fails at its own
// limit; the new tokens are stored all the same once the keyring answers again.
TEST_F(Tokens, ARotatedTokenIsStoredAfterItsOrderGaveUp) {
  ASSERT_TRUE(oauth::store("tastytrade", StoredTokens{"old", "rt-1", kNow - 1}));
  struct Resume {
    // Runs on an early return from a failed assertion too; otherwise the keyring would stay silent
    // for the tests that follow.
    ~Resume() { (void)keyringtest::answer_again(); }
  } resume;
  fakes::HttpServer svc;
  svc.on("POST", "/tastytrade/refresh", [](const fakes::Req&) {
    // The keyring stops only once the request has arrived, because the order has to read the old
    // tokens from it first.
    EXPECT_TRUE(keyringtest::stop_answering());
    // This read cannot finish while the keyring is silent, so whatever is posted to the lane after
    // it has to wait.
    EXPECT_TRUE(lode::keychain::order_lane().try_post(
        [] { (void)lode::keychain::read(oauth::kService, "another order's key"); }));
    return fakes::Resp::json({{"access_token", "fresh"}, {"refresh_token", "rt-2"}, {"expires_in", 900}});
  });
  point_at(svc.url(), refused_url());
  // Freezes the monotonic clock, so the order's 15 s pass only through the advance calls below and
  // not through a slow machine.
  auto frozen = lode::clock::mono();
  lode::clock::testing::set_mono([&] { return frozen; });
  auto order = fakes::start(oauth::order_access_token("tastytrade", 15s));
  // The clock must not move before the service was asked, or the order could give up without
  // having used its refresh token.
  ASSERT_TRUE(testutil::eventually([&] { return svc.request_count() == 1; }));
  // Each turn waits 20 ms for the order and then moves the clock by 1 s, so the limit is reached
  // after about fifteen turns instead of 15 s.
  ASSERT_TRUE(testutil::eventually([&] {
    if (order.wait_for(20ms) == std::future_status::ready) return true;
    lode::clock::testing::advance(1s);
    return false;
  }));
  EXPECT_EQ(order.get().message(), "the keychain did not answer within 15 s; nothing was sent");
  ASSERT_TRUE(keyringtest::answer_again());
  // Storing goes on in the background after the order has failed, so the test polls for it.
  EXPECT_TRUE(testutil::eventually([] {
    auto stored = oauth::load("tastytrade");
    return stored && stored->refresh_token == "rt-2";
  }));
  EXPECT_EQ(oauth::load("tastytrade"), (StoredTokens{"fresh", "rt-2", kNow + 900}));
}

TEST_F(Tokens, PlainHttpOnlyToThisMachine) {
  fakes::HttpServer svc;
  svc.on("POST", "/tastytrade/refresh", [](const fakes::Req&) { return fakes::Resp::json({{"access_token", "x"}}); });
  // An expiry of 1 is long past, so the call below has to contact the service.
  ASSERT_TRUE(oauth::store("tastytrade", StoredTokens{"a", "r", 1}));
  // The primary is plain http to another machine and is passed over; the fallback is plain http
  // too, but to localhost, which is allowed.
  point_at("http://example.invalid", "http://localhost:" + std::to_string(svc.port()));
  auto t = token();
  ASSERT_TRUE(t) << t.message();
  EXPECT_EQ(*t, "x");
  // Both only resemble a loopback address: one puts a user name before it, the other is a longer
  // host name that begins with the same digits.
  point_at("http://user@127.0.0.1", "http://127.0.0.1.example");
  // The refresh above answered without an expiry, so its record counts as not due. Storing an
  // expired one again makes the next call ask the service.
  ASSERT_TRUE(oauth::store("tastytrade", StoredTokens{"a", "r", 1}));
  t = token();
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.message(), "can't reach the sign-in service (the sign-in address must use https)");
}

}  // namespace

// A trader reads what failed and what to do; the transport's own text goes to the log.
TEST(SignInWords, UnreachableSaysWhatFailedAndWhatToDo) {
  using lode::net::FailKind;
  // The full sentences are compared here; the refresh test above checks only the beginning of the
  // refused one.
  const std::pair<FailKind, std::string> cases[] = {
      {FailKind::Unresolved,
       "can't reach the sign-in service: this computer seems to be offline. Check the network connection, then try "
       "again."},
      {FailKind::Timeout, "can't reach the sign-in service: it did not answer. Try again in a few minutes."},
      {FailKind::Refused, "can't reach the sign-in service: it refused the connection. Try again in a few minutes."},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(lode::oauth::signin_internal::unreachable_text(kind), text);
}
