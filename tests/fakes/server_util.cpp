/*
 * Serves loopback connections from one background thread. start() binds the port, queues an accept
 * loop as a coroutine and then launches the thread; the loop gives each socket to on_conn in a
 * coroutine of its own. These all share the thread, so a handler that blocks holds up the rest.
 * stop() ends the thread before the destructor frees the suspended coroutines.
 */
#include "fakes/server_util.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace fakes::detail {

namespace asio = boost::asio;
using asio::ip::tcp;

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads b for as long as a lasts.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string hex(std::size_t n) {
  static const char* digits = "0123456789abcdef";
  if (n == 0) return "0";
  std::string s;
  while (n) {
    // Digits come out lowest first, so each goes in front: 26 gives "a", then "1a".
    s.insert(s.begin(), digits[n & 15]);
    n >>= 4;
  }
  return s;
}

ServerBase::ServerBase() : ioc(std::make_unique<asio::io_context>(1)) {}

ServerBase::~ServerBase() {
  stop();
  // The io_context goes first: destroying it ends the connection frames, which still
  // refer to the members below.
  acceptor.reset();
  ioc.reset();
}

void ServerBase::use_tls(const TlsCert& cert) {
  tls.emplace(asio::ssl::context::tls_server);
  tls->use_certificate_chain(asio::buffer(cert.cert_pem));
  tls->use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
}

void ServerBase::start(OnConnection fn) {
  on_conn = std::move(fn);
  acceptor = std::make_unique<tcp::acceptor>(*ioc);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  acceptor->open(ep.protocol());
  acceptor->set_option(tcp::acceptor::reuse_address(true));
  acceptor->bind(ep);
  acceptor->listen();
  port = acceptor->local_endpoint().port();
  asio::co_spawn(
      *ioc,
      [this]() -> asio::awaitable<void> {
        for (;;) {
          auto [ec, sock] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
          if (ec) {
            if (!acceptor->is_open() || ec == asio::error::operation_aborted) co_return;
            continue;
          }
          asio::co_spawn(*ioc, on_conn(std::move(sock)), asio::detached);
        }
      },
      asio::detached);
  // The accept loop is queued by now; run() would return at once without work.
  thread = std::thread([this] { ioc->run(); });
}

void ServerBase::stop() {
  // A second call, or one without start(), finds no thread to join.
  if (!thread.joinable()) return;
  ioc->stop();
  thread.join();
}

}  // namespace fakes::detail
