#pragma once
// Helpers for the network layer tests.
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "net/http.hpp"

namespace nettest {

// A loopback port with nothing listening on it (bound, then released).
inline std::uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

using Pending = std::vector<std::future<lode::Result<lode::net::Response>>>;

// Makes `s` a server that takes every request and never says a word back.
inline void never_answer(fakes::HttpServer& s) {
  s.fallback([](const fakes::Req&) { return fakes::Resp::text("").after(std::chrono::hours(24)); });
}

// Starts `n` requests to a silent server, each willing to wait `secs` (by default far longer
// than any test). They end when the server goes away. A POST carries a small body, as a
// history range or an AI question does.
inline Pending hang_on(const fakes::HttpServer& silent, std::size_t n,
                       lode::net::Method method = lode::net::Method::Get, lode::net::Lane lane = lode::net::Lane::Read,
                       long secs = 3600) {
  Pending out;
  for (std::size_t i = 0; i < n; ++i) {
    lode::net::Request r;
    r.method = method;
    r.url = silent.url("/hang/" + std::to_string(i));
    if (method != lode::net::Method::Get) r.json({{"ask", i}});
    r.lane = lane;
    r.timeout_secs(secs).stall_secs(3600);
    out.push_back(fakes::start(lode::net::fetch(std::move(r))));
  }
  return out;
}

// How many of them have ended.
inline std::size_t ended(const Pending& p) {
  std::size_t n = 0;
  for (const auto& f : p) n += f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  return n;
}

}  // namespace nettest
