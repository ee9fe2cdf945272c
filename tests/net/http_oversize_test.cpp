// Answers and addresses past what the client reads are refused in plain words that name the
// server, not in libcurl's own ("Out of memory", "No URL set").
#include <gtest/gtest.h>

#include <string>

#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "net/http.hpp"

namespace {

namespace net = lode::net;
using fakes::HttpServer;
using fakes::Req;
using fakes::Resp;

TEST(HttpOversize, HeaderLineAndAddressBeyondTheLimitsAreWordedPlainly) {
  HttpServer s;
  s.on("GET", "/big", [](const Req&) { return Resp::text("x").header("X-Big", std::string(5u << 20, 'h')); });
  auto header = fakes::run(net::fetch(net::get(s.url("/big"))));
  ASSERT_FALSE(header.ok()) << header->status;
  EXPECT_EQ(header.message(), "127.0.0.1 sent a header line longer than 100 KiB; the answer was not read");

  const std::string path = "/" + std::string(9'000'000, 's');
  auto address = fakes::run(net::fetch(net::get(s.url(path))));
  ASSERT_FALSE(address.ok()) << address->status;
  EXPECT_EQ(address.message(), "the address of a request to 127.0.0.1 is too long (" +
                                   std::to_string(s.url(path).size()) + " bytes, at most 8000000)");
  EXPECT_EQ(s.request_count(), 1u);
}

}  // namespace

namespace {

// Headers past what the client reads, each line short: refused by name, never as libcurl's
// "Too large response headers: 307762 > 307200".
TEST(HttpOversize, HeadersBeyondTheLimitAreWordedPlainly) {
  HttpServer s;
  s.on("GET", "/many", [](const Req&) {
    Resp r = Resp::text("x");
    for (int i = 0; i < 31; ++i) r.header("X-Pad-" + std::to_string(i), std::string(10 * 1024, 'h'));
    return r;
  });
  auto r = fakes::run(net::fetch(net::get(s.url("/many"))));
  ASSERT_FALSE(r.ok()) << r->status;
  EXPECT_EQ(r.message(), "127.0.0.1 sent more than 256 KiB of headers; the answer was not read");
}

}  // namespace
