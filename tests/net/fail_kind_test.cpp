// Transport failures come with their kind, so that callers word them without reading
// libcurl's text: a time-out (the request's own or a stall), a refused connection.
#include <gtest/gtest.h>

#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "net/http.hpp"

namespace net = lode::net;
using fakes::Millis;
using fakes::Resp;

TEST(HttpFailKind, ByWhatWentWrong) {
  fakes::HttpServer s;
  s.on("GET", "/slow", [](const fakes::Req&) { return Resp::text("late").after(Millis(2500)); });
  // "a" goes out at once and "b" 2.5 s later. That gap outlasts the row's 1 s stall limit but not
  // its 30 s time-out, so the stall limit must be what ends it.
  s.on("GET", "/quiet", [](const fakes::Req&) { return Resp::stream({"a", "b"}, Millis(2500)); });
  s.on("GET", "/ok", [](const fakes::Req&) { return Resp::text("fine", 503); });
  struct Row {
    const char* name;
    net::Request req;
    bool ok;
    // Compared just for rows with ok false; the 503 row's Other is a filler.
    net::FailKind kind;
  };
  // The refused row needs port 1 on this machine to have no listener. A 503 counts as ok here
  // because the server did answer.
  const std::vector<Row> rows = {
      {"refused", net::get("http://127.0.0.1:1/x").timeout_secs(5), false, net::FailKind::Refused},
      {"time-out", net::get(s.url("/slow")).timeout_secs(1), false, net::FailKind::Timeout},
      {"stall", net::get(s.url("/quiet")).timeout_secs(30).stall_secs(1), false, net::FailKind::Timeout},
      {"an error status is an answer", net::get(s.url("/ok")), true, net::FailKind::Other},
      {"no URL", net::get("not a url"), false, net::FailKind::Other},
  };
  for (const auto& r : rows) {
    net::Attempt a = fakes::run(net::fetch_attempt(r.req));
    EXPECT_EQ(a.result.ok(), r.ok) << r.name;
    if (!r.ok) EXPECT_EQ(a.kind, r.kind) << r.name << ": " << a.result.message();
  }
}
