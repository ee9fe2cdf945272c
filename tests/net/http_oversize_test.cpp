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
