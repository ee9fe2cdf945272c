#pragma once
// Helpers for the network layer tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <thread>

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

// A server that reads each request whole and then resets the connection (RST) without a
// word back, as a crashing process or a middlebox dropping state would.
class ResettingServer {
 public:
  ResettingServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        boost::asio::ip::tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        if (ec || stop_) return;
        boost::asio::streambuf buf;
        std::size_t head = boost::asio::read_until(s, buf, "\r\n\r\n", ec);
        if (ec) continue;
        std::string text(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_begin(buf.data()) + head);
        std::size_t length = 0;
        for (const char* name : {"Content-Length: ", "content-length: "})
          if (auto at = text.find(name); at != std::string::npos) length = std::stoul(text.substr(at + 16));
        if (buf.size() - head < length)
          boost::asio::read(s, buf, boost::asio::transfer_exactly(length - (buf.size() - head)), ec);
        s.set_option(boost::asio::socket_base::linger(true, 0), ec);
        s.close(ec);
      }
    });
  }
  ~ResettingServer() {
    // A connection wakes the blocking accept, which then sees the flag.
    stop_ = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = acceptor_.local_endpoint().port();
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// How many of them have ended.
inline std::size_t ended(const Pending& p) {
  std::size_t n = 0;
  for (const auto& f : p) n += f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  return n;
}

}  // namespace nettest
