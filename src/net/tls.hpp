#pragma once
// TLS client set-up shared by every network client: which roots to trust and how a
// connection is bound to its host name. Peers are always verified.
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "core/result.hpp"

typedef struct ssl_st SSL;

namespace lode::net {

// Which trust anchors a client checks a server against.
enum class Roots {
  Compiled,  // the public web roots compiled into the program (the default)
  System,    // the operating system's trust store (OpenSSL default verify paths)
};

// One-time process set-up of the TLS library and libcurl; safe to call many times.
// Clients call it themselves; start-up calls it first so no client races it.
void init();

// Process-wide client contexts, created on first use and shared by every stream.
// Both require a verified peer; bind each stream to its host with `bind_host`.
boost::asio::ssl::context& compiled_roots();
boost::asio::ssl::context& system_store();
boost::asio::ssl::context& client_context(Roots roots);

// Sets SNI (for names, not addresses) and the host-name or IP check on one connection.
Status bind_host(SSL* ssl, std::string_view host);

// The PEM text of the compiled-in roots.
std::string_view compiled_roots_pem();

// Applies the roots choice to a libcurl easy handle (CURL*): compiled roots as an
// in-memory CA blob with no fallback to the system files, or libcurl's system default.
Status apply_curl_roots(void* curl_easy, Roots roots);

}  // namespace lode::net
