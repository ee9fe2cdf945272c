#include "llm/key_policy.hpp"

#include <string>

#include "net/http.hpp"

namespace lode::llm {

bool host_allows_key(std::string_view url) {
  // Read by hand (net::url_host), not by Boost.URL, so that the host decided on is the one
  // libcurl will connect to; a URL with user information gives no host.
  auto host = net::url_host(url);
  if (!host || host->empty()) return false;
  const std::string_view h = *host;
  // Host names compare without case through the one rule every check uses.
  for (std::string_view local : {"localhost", "127.0.0.1", "[::1]"})
    if (net::same_host(h, local)) return true;
  for (std::string_view entry : kKeyHosts) {
    if (net::same_host(h, entry)) return true;
    if (h.size() > entry.size() + 1 && net::same_host(h.substr(h.size() - entry.size()), entry) &&
        h[h.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace lode::llm
