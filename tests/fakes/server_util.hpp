#pragma once
// Shared plumbing of the fakes: a listener on 127.0.0.1 (port chosen by the system) with
// its own io_context and thread. Not part of the kit's public surface.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "fakes/tls_certs.hpp"

namespace fakes::detail {

bool iequals(std::string_view a, std::string_view b);
std::string hex(std::size_t n);

struct ServerBase {
  using OnConnection = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)>;

  ServerBase();
  ~ServerBase();
  // Listens, then serves each connection with `on_conn` on the server thread.
  void start(OnConnection on_conn);
  // Stops the thread; connections still open are dropped when the state is destroyed.
  void stop();
  void use_tls(const TlsCert& cert);

  std::unique_ptr<boost::asio::io_context> ioc;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::optional<boost::asio::ssl::context> tls;
  OnConnection on_conn;
  std::thread thread;
  std::uint16_t port = 0;
  std::atomic<int> tls_failed{0};
  mutable std::mutex mu;
  mutable std::condition_variable cv;
};

}  // namespace fakes::detail
