#include "net/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "net/net_test_util.hpp"
#include "testutil.hpp"

namespace {

namespace net = lode::net;
using fakes::HttpServer;
using fakes::Req;
using fakes::Resp;
using namespace std::chrono_literals;

TEST(HttpEncoding, PercentEncodingTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain-._~09AZaz", "plain-._~09AZaz"}, {"a b", "a%20b"},
      {"+&=/?#%", "%2B%26%3D%2F%3F%23%25"},   {"é€", "%C3%A9%E2%82%AC"},
      {std::string("nul\0x", 5), "nul%00x"},  {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(net::percent_encode(in), out) << in;
  EXPECT_EQ(net::encode_params({{"a b", "c&d"}, {"e", ""}}), "a%20b=c%26d&e=");
}

TEST(Http, MethodsAndBodiesReachTheServerIntact) {
  HttpServer s;
  s.fallback([](const Req& r) { return Resp::text("seen " + r.method); });
  const net::Params tricky = {{"sym bol", "ES.v.0"}, {"q", "a+b&c=d/é %"}, {"empty", ""}};

  struct Case {
    net::Request req;
    std::string method, content_type;
  };
  std::vector<Case> cases;
  cases.push_back(
      {net::get(s.url("/q")).param("sym bol", "ES.v.0").param("q", "a+b&c=d/é %").param("empty", ""), "GET", ""});
  cases.push_back({net::post(s.url("/form")).form(tricky), "POST", "application/x-www-form-urlencoded"});
  cases.push_back({net::put(s.url("/json")).json({{"b", 1}, {"a", "é\"x"}}), "PUT", "application/json"});
  cases.push_back({net::patch(s.url("/text")).text("line one\nline two"), "PATCH", "text/plain; charset=utf-8"});
  cases.push_back({net::del(s.url("/thing/7")), "DELETE", ""});
  for (auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto r = net::perform(c.req);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->text(), "seen " + c.method);
    Req got = s.last();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.header("Content-Type"), c.content_type);
    if (c.method == "GET") EXPECT_EQ(got.params(), tricky);
    if (c.method == "POST") EXPECT_EQ(got.form(), tricky);
    if (c.method == "PUT") {
      EXPECT_EQ(got.body, R"({"b":1,"a":"é\"x"})");
    }
    if (c.method == "PATCH") EXPECT_EQ(got.body, "line one\nline two");
    if (c.method == "DELETE") EXPECT_TRUE(got.body.empty());
  }
}

TEST(Http, QueryIsAppendedToAnExistingOne) {
  HttpServer s;
  auto r = net::perform(net::get(s.url("/p?x=1")).param("y", "2 3"));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(s.last().query, "x=1&y=2%203");
}

TEST(Http, HeadersAgentAndResponseReading) {
  HttpServer s;
  s.on("GET", "/h", [](const Req&) { return Resp::json({{"n", 5}, {"s", "x"}}, 201).header("X-Rate-Left", "42"); });
  auto r = net::perform(net::get(s.url("/h")).header("X-One", "1").agent("lodestone/0.2"));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->status, 201);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->header("x-rate-left"), "42");
  EXPECT_EQ(r->header("Content-Type"), "application/json");
  EXPECT_FALSE(r->header("X-Absent").has_value());
  auto j = r->json();
  ASSERT_TRUE(j.ok());
  EXPECT_EQ((*j)["n"], 5);
  EXPECT_EQ(r->bytes().size(), r->body.size());
  EXPECT_EQ(s.last().header("X-One"), "1");
  EXPECT_EQ(s.last().header("User-Agent"), "lodestone/0.2");

  // No agent set: none is sent.
  ASSERT_TRUE(net::perform(net::get(s.url("/h"))).ok());
  EXPECT_FALSE(s.last().has_header("User-Agent"));

  // A header value that would forge another header is refused before sending.
  auto bad = net::perform(net::get(s.url("/h")).header("X-Bad", "a\r\nX-Evil: 1"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "invalid header 'X-Bad'");
}

TEST(Http, StatusIsNotAnError) {
  HttpServer s;
  s.on("GET", "/e", [](const Req&) { return Resp::json({{"message", "bad symbol"}}, 422); });
  auto r = net::perform(net::get(s.url("/e")));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->status, 422);
  EXPECT_FALSE(r->success());
  EXPECT_EQ((*r->json())["message"], "bad symbol");
  auto missing = net::perform(net::get(s.url("/nowhere")));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
}

TEST(Http, TimeoutAndALongerOne) {
  HttpServer s;
  s.on("GET", "/slow", [](const Req&) { return Resp::text("late").after(2500ms); });
  auto r = net::perform(net::get(s.url("/slow")).timeout_secs(1));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("timed out"), std::string::npos) << r.message();

  auto patient = net::perform(net::get(s.url("/slow")).timeout_secs(30));
  ASSERT_TRUE(patient.ok()) << patient.message();
  EXPECT_EQ(patient->text(), "late");
}

TEST(Http, RedirectsOnAndOff) {
  HttpServer s;
  s.on("GET", "/old", [](const Req&) { return Resp::redirect("/new"); });
  s.on("GET", "/new", [](const Req&) { return Resp::text("moved here"); });
  struct Case {
    bool follow;
    long status;
    std::string body, path;
  };
  for (const Case& c : {Case{true, 200, "moved here", "/new"}, Case{false, 302, "", "/old"}}) {
    SCOPED_TRACE(c.follow);
    auto r = net::perform(net::get(s.url("/old")).redirects(c.follow));
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->text(), c.body);
    EXPECT_EQ(r->url, s.url(c.path));
    if (!c.follow) EXPECT_EQ(r->header("Location"), "/new");
  }
}

TEST(Http, BodyCap) {
  HttpServer s;
  const std::string big(200'000, 'x');
  s.on("GET", "/announced", [&](const Req&) { return Resp::text(big); });
  s.on("GET", "/chunked",
       [&](const Req&) { return Resp::stream(std::vector<std::string>(20, std::string(10'000, 'y'))); });
  struct Case {
    const char* path;
    std::uint64_t cap;
    bool ok;
  };
  for (const Case& c : {Case{"/announced", 100'000, false}, Case{"/chunked", 100'000, false},
                        Case{"/announced", 200'000, true}, Case{"/chunked", 200'000, true}}) {
    SCOPED_TRACE(std::string(c.path) + " cap " + std::to_string(c.cap));
    auto r = net::perform(net::get(s.url(c.path)).body_cap(c.cap));
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.message());
    if (c.ok)
      EXPECT_EQ(r->body.size(), 200'000u);
    else
      EXPECT_EQ(r.message(), "response body exceeds the limit of 100000 bytes");
  }
  // A stream sees no more than the cap before it is stopped.
  std::uint64_t seen = 0;
  auto r = net::perform_stream(net::get(s.url("/chunked")).body_cap(25'000),
                               [&](std::string_view chunk, const net::Progress&) {
                                 seen += chunk.size();
                                 return lode::Status{};
                               });
  ASSERT_FALSE(r.ok());
  EXPECT_LE(seen, 25'000u);
}

TEST(Http, StreamedDownloadReportsProgress) {
  HttpServer s;
  const std::vector<std::string> parts = {std::string(1000, 'a'), std::string(1000, 'b'), std::string(500, 'c')};
  s.on("GET", "/sized", [&](const Req&) { return Resp::stream(parts, 20ms, /*chunked=*/false); });
  s.on("GET", "/unsized", [&](const Req&) { return Resp::stream(parts, 20ms, /*chunked=*/true); });
  s.on("GET", "/missing", [](const Req&) { return Resp::text("no such file", 404); });
  struct Case {
    const char* path;
    std::optional<std::uint64_t> total;
  };
  for (const Case& c : {Case{"/sized", 2500}, Case{"/unsized", std::nullopt}}) {
    SCOPED_TRACE(c.path);
    std::string got;
    std::vector<net::Progress> progress;
    auto r = net::perform_stream(net::get(s.url(c.path)), [&](std::string_view chunk, const net::Progress& p) {
      got.append(chunk);
      progress.push_back(p);
      return lode::Status{};
    });
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(got, parts[0] + parts[1] + parts[2]);
    ASSERT_FALSE(progress.empty());
    std::uint64_t last = 0;
    for (const auto& p : progress) {
      EXPECT_EQ(p.total, c.total);
      EXPECT_GT(p.received, last);
      last = p.received;
    }
    EXPECT_EQ(last, 2500u);
  }
  // The callback can stop the download; its message becomes the error.
  auto stopped = net::perform_stream(net::get(s.url("/sized")), [](std::string_view, const net::Progress&) {
    return lode::Status(lode::err("disk full"));
  });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.message(), "disk full");
  // An error status is read whole and never reaches the callback.
  bool called = false;
  auto missing = net::perform_stream(net::get(s.url("/missing")), [&](std::string_view, const net::Progress&) {
    called = true;
    return lode::Status{};
  });
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->text(), "no such file");
  EXPECT_FALSE(called);
}

// A server that closes or resets the connection is named in plain words, never in
// libcurl's ("Empty reply from server", "Recv failure: Connection reset by peer",
// "transfer closed with 990 bytes remaining to read").
TEST(Http, TransportFailuresInPlainWords) {
  auto port = nettest::closed_port();
  auto r = net::perform(net::get("http://127.0.0.1:" + std::to_string(port) + "/x").timeout_secs(5));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("Failed to connect to 127.0.0.1 port " + std::to_string(port)), std::string::npos)
      << r.message();

  HttpServer s;
  s.on("GET", "/drop", [](const Req&) { return Resp::close(); });
  s.on("GET", "/cut", [](const Req&) {
    Resp cut = Resp::stream({"part of it"}, std::chrono::milliseconds(0), false);
    cut.announce = 1000;
    return cut;
  });
  auto dropped = net::perform(net::get(s.url("/drop")));
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.message(), "127.0.0.1 closed the connection without answering");
  auto cut = fakes::run(net::fetch(net::get(s.url("/cut"))));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.message(), "127.0.0.1 closed the connection part way through its answer");

  nettest::ResettingServer resets;
  auto reset = fakes::run(net::fetch(net::post(resets.url("/orders")).json({{"side", "BUY"}})));
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.message(), "the connection to 127.0.0.1 was lost before an answer came");
  auto reset_attempt =
      fakes::run(net::fetch_attempt(net::post(resets.url("/orders")).json({{"side", "BUY"}}).for_order()));
  EXPECT_TRUE(reset_attempt.reached_wire);  // the broker had the order: its fate is open

  for (const char* bad : {"not a url", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
    auto b = net::perform(net::get(bad));
    EXPECT_FALSE(b.ok()) << bad;
  }
}

TEST(Http, SensitiveValuesNeverReachTheLog) {
  testutil::TempDir dir;
  std::mutex mu;
  std::vector<std::string> lines;
  std::FILE* console = std::tmpfile();
  lode::log::Options opts;
  opts.dir = dir.path;
  opts.console = console;
  opts.window = [&](const std::string& line, int) {
    std::lock_guard lk(mu);
    lines.push_back(line);
  };
  ASSERT_TRUE(lode::log::install(opts).ok());
  lode::log::g_min_level = static_cast<int>(lode::log::Level::Debug);

  HttpServer s;
  auto ok = net::perform(net::post(s.url("/orders"))
                             .bearer("tok-SECRET-1")
                             .sensitive_header("X-Api-Key", "key-SECRET-2")
                             .header("X-Plain", "visible-value")
                             .json({{"qty", 1}}));
  ASSERT_TRUE(ok.ok()) << ok.message();
  auto basic = net::perform(net::get(s.url("/basic")).basic_auth("user", "pw-SECRET-3"));
  ASSERT_TRUE(basic.ok());
  auto failed = net::perform(
      net::get("http://127.0.0.1:" + std::to_string(nettest::closed_port()) + "/x").bearer("tok-SECRET-4"));
  ASSERT_FALSE(failed.ok());
  auto bad = net::perform(net::get(s.url("/x")).sensitive_header("X-Key", "bad-SECRET-5\r\n"));
  ASSERT_FALSE(bad.ok());
  lode::log::uninstall();
  lode::log::g_min_level = static_cast<int>(lode::log::Level::Info);

  // The server got the real values.
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-SECRET-1");
  EXPECT_EQ(reqs[0].header("X-Api-Key"), "key-SECRET-2");
  EXPECT_EQ(reqs[1].header("Authorization"), "Basic dXNlcjpwdy1TRUNSRVQtMw==");

  std::fflush(console);
  std::rewind(console);
  std::string console_text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, console)) > 0;) console_text.append(buf, n);
  std::fclose(console);
  const std::string file_text = testutil::read_file(dir.path / "lodestone.log");
  std::string window_text;
  for (const auto& l : lines) window_text += l + "\n";

  for (const std::string* text : std::initializer_list<const std::string*>{&console_text, &file_text, &window_text}) {
    EXPECT_NE(text->find("visible-value"), std::string::npos) << *text;  // the request was logged
    EXPECT_NE(text->find("Authorization: (sensitive"), std::string::npos) << *text;
    EXPECT_EQ(text->find("SECRET"), std::string::npos) << *text;
    EXPECT_EQ(text->find("dXNlcjpwdy1"), std::string::npos) << *text;
  }
  for (const auto* r : {&failed, &bad}) EXPECT_EQ(r->message().find("SECRET"), std::string::npos) << r->message();
}

TEST(HttpAsync, FetchAndStreamOnTheBlockingPool) {
  HttpServer s;
  s.on("GET", "/a", [](const Req&) { return Resp::text("async body"); });
  s.on("GET", "/s", [](const Req&) { return Resp::stream({"12", "345"}, 5ms, false); });
  auto r = fakes::run(net::fetch(net::get(s.url("/a"))));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->text(), "async body");

  std::string got;
  auto st = fakes::run(net::fetch_stream(net::get(s.url("/s")), [&](std::string_view c, const net::Progress& p) {
    got.append(c);
    EXPECT_EQ(p.total, 5u);
    return lode::Status{};
  }));
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(got, "12345");
}

TEST(HttpAsync, AbortingTheTaskStopsTheTransfer) {
  lode::rt::start();
  HttpServer s;
  s.on("GET", "/hang", [](const Req&) { return Resp::text("never").after(60s); });
  std::atomic<bool> aborted{false}, returned{false};
  // Parameters, not captures: the coroutine outlives the lambda object.
  auto handle = lode::rt::spawn(
      [](std::string url, std::atomic<bool>& aborted, std::atomic<bool>& returned) -> lode::rt::awaitable<void> {
        try {
          auto r = co_await net::fetch(net::get(url).timeout_secs(3600));
          returned = true;
        } catch (const boost::system::system_error& e) {
          if (e.code() == boost::asio::error::operation_aborted) aborted = true;
          throw;
        }
      }(s.url("/hang"), aborted, returned));
  ASSERT_TRUE(s.wait_for_requests(1));
  handle.abort();
  // A ceiling only: without the abort the transfer would hang.
  EXPECT_TRUE(testutil::eventually([&] { return handle.finished(); }));
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(returned);
}

}  // namespace

TEST(Http, ControlCharactersInHeaderValuesAreRefused) {
  HttpServer s;
  s.on("GET", "/h", [](const Req&) { return Resp::text("ok"); });
  for (int c = 0; c < 0x20; ++c) {
    std::string value = "a";
    value.push_back(static_cast<char>(c));
    value += "b";
    auto r = net::perform(net::get(s.url("/h")).sensitive_header("APIKey", value));
    ASSERT_FALSE(r.ok()) << c;
    EXPECT_EQ(r.message(), "invalid header 'APIKey'") << c;
  }
  auto del = net::perform(net::get(s.url("/h")).header("X-Del", std::string("a\x7f")));
  EXPECT_EQ(del.message(), "invalid header 'X-Del'");
  EXPECT_EQ(s.request_count(), 0u);  // nothing was sent
  // Printable text and UTF-8 go through.
  ASSERT_TRUE(net::perform(net::get(s.url("/h")).header("X-Ok", "a b~\xC3\xA9")).ok());
  EXPECT_EQ(s.request_count(), 1u);
}

TEST(Http, StatusLineAndLoopbackRule) {
  EXPECT_EQ(net::status_line(503), "503 Service Unavailable");
  EXPECT_EQ(net::status_line(401), "401 Unauthorized");
  EXPECT_EQ(net::status_line(502), "502 Bad Gateway");
  EXPECT_EQ(net::status_line(200), "200 OK");
  EXPECT_EQ(net::status_line(599), "599 <unknown status code>");
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://futures.kraken.com/derivatives", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.255.0.9/x", true},
      {"http://localhost:1/x", true},
      {"http://[::1]:80/x", true},
      {"http://futures.kraken.com/x", false},
      {"http://127.0.0.1.evil.com/x", false},
      {"http://127.1/x", false},
      {"http://127.0.0.1@evil.com/x", false},
      {"http://localhost.evil.com/x", false},
      {"http://[::1]evil/x", false},
      {"http://10.0.0.1/x", false},
      {"ftp://127.0.0.1/x", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(net::secure_or_loopback(c.url), c.ok) << c.url;
}
namespace {

// Whether a failed request reached the wire decides whether an order may exist.
TEST(HttpAsync, AttemptTellsWhetherTheRequestWentOut) {
  HttpServer s;
  s.on("POST", "/slow", [](const Req&) { return Resp::text("late").after(3000ms); });
  s.on("POST", "/ok", [](const Req&) { return Resp::text("fine", 201); });
  s.on("POST", "/drop", [](const Req&) { return Resp::close(); });

  auto late = fakes::run(net::fetch_attempt(net::post(s.url("/slow")).text("{}").timeout_secs(1)));
  EXPECT_FALSE(late.result.ok());
  EXPECT_TRUE(late.reached_wire);

  auto dropped = fakes::run(net::fetch_attempt(net::post(s.url("/drop")).text("{}")));
  EXPECT_FALSE(dropped.result.ok());
  EXPECT_TRUE(dropped.reached_wire);

  auto fine = fakes::run(net::fetch_attempt(net::post(s.url("/ok")).text("{}")));
  ASSERT_TRUE(fine.result.ok());
  EXPECT_EQ(fine.result->status, 201);
  EXPECT_TRUE(fine.reached_wire);

  auto port = nettest::closed_port();
  auto refused =
      fakes::run(net::fetch_attempt(net::post("http://127.0.0.1:" + std::to_string(port) + "/x").text("{}")));
  EXPECT_FALSE(refused.result.ok());
  EXPECT_FALSE(refused.reached_wire);

  auto bad = fakes::run(net::fetch_attempt(net::post("ftp://127.0.0.1/x")));
  EXPECT_FALSE(bad.result.ok());
  EXPECT_FALSE(bad.reached_wire);
}

}  // namespace

TEST(Http, CheckedBaseKeepsTokensOffTheNetworkInTheClear) {
  struct Case {
    const char* url;
    const char* answer;  // the base, or the refusal
  };
  const Case cases[] = {
      {"https://api.example.com/", "https://api.example.com"},
      {"http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
      {"http://localhost:1", "http://localhost:1"},
      {"http://[::1]:9/x", "http://[::1]:9/x"},
      {"http://[::1]evil/x", "the demo address must use https"},
      {"http://127.0.0.1.evil.com", "the demo address must use https"},
      {"http://user@127.0.0.1", "the demo address must not carry a login"},
      {"http://example.com", "the demo address must use https"},
      {"ftp://127.0.0.1", "the demo address must use https"},
  };
  for (const auto& c : cases) {
    auto r = net::checked_base(c.url, "demo");
    EXPECT_EQ(r.ok() ? *r : r.message(), c.answer) << c.url;
  }
}
