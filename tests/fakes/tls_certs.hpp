#pragma once
// Throw-away certificates for TLS fakes. Test programs trust test_ca() on top of the
// compiled-in roots (linking this library is what makes them trust it); anything
// else, such as self_signed(), is refused like any unknown issuer.
#include <string>
#include <vector>

namespace fakes {

struct TlsCert {
  std::string cert_pem;
  std::string key_pem;
};

// The process-wide test CA, made on first use.
const TlsCert& test_ca();
// A server certificate for `names` (DNS names or IP addresses) issued by test_ca().
TlsCert issue_cert(const std::vector<std::string>& names = {"localhost", "127.0.0.1"});
// A server certificate for `names` that signs itself: no trusted issuer.
TlsCert self_signed(const std::vector<std::string>& names = {"localhost", "127.0.0.1"});

}  // namespace fakes
