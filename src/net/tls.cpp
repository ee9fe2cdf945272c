#include "net/tls.hpp"

#include <mutex>
#include <string>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include "core/log.hpp"

extern const unsigned char lode_ca_bundle[];
extern const std::size_t lode_ca_bundle_size;

// Defined only by the test fakes library, which trusts its own throw-away CA on top of
// the compiled-in roots. Release programs never link it, so the reference stays null
// and nothing at run time can add a root.
extern "C" const char* lode_net_test_roots_pem() __attribute__((weak));

namespace lode::net {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

namespace {

std::string openssl_error() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// Adds every certificate of a PEM text to the store; returns how many were added.
int add_pem(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return 0;
  int n = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++n;
    X509_free(cert);
  }
  ERR_clear_error();  // the loop ends on an expected "no start line"
  BIO_free(bio);
  return n;
}

std::string_view test_roots() {
  if (&lode_net_test_roots_pem == nullptr) return {};
  const char* pem = lode_net_test_roots_pem();
  return pem ? std::string_view(pem) : std::string_view();
}

ssl::context* make_context(Roots roots) {
  init();
  auto* ctx = new ssl::context(ssl::context::tls_client);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  ctx->set_verify_mode(ssl::verify_peer);
  if (roots == Roots::Compiled) {
    X509_STORE* store = SSL_CTX_get_cert_store(native);
    int n = add_pem(store, compiled_roots_pem());
    if (n == 0) log::error("net", "tls: no compiled-in roots could be read");
    if (auto extra = test_roots(); !extra.empty()) add_pem(store, extra);
  } else {
    boost::system::error_code ec;
    ctx->set_default_verify_paths(ec);
    if (ec) log::warn("net", "tls: system trust store unavailable ({})", ec.message());
  }
  return ctx;
}

// Compiled roots plus any test roots, as one PEM blob for libcurl.
const std::string& curl_blob_text() {
  static const std::string* text = [] {
    auto* s = new std::string(compiled_roots_pem());
    if (auto extra = test_roots(); !extra.empty()) {
      s->push_back('\n');
      s->append(extra);
    }
    return s;
  }();
  return *text;
}

}  // namespace

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

std::string_view compiled_roots_pem() {
  return std::string_view(reinterpret_cast<const char*>(lode_ca_bundle), lode_ca_bundle_size);
}

// Leaked on purpose: streams may outlive static destruction during exit.
ssl::context& compiled_roots() {
  static ssl::context* ctx = make_context(Roots::Compiled);
  return *ctx;
}

ssl::context& system_store() {
  static ssl::context* ctx = make_context(Roots::System);
  return *ctx;
}

ssl::context& client_context(Roots roots) { return roots == Roots::System ? system_store() : compiled_roots(); }

Status bind_host(SSL* ssl, std::string_view host) {
  std::string h(host);
  if (!h.empty() && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.empty()) return err("no host name to check the certificate against");
  boost::system::error_code ec;
  asio::ip::make_address(h, ec);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (!ec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, h.c_str()) != 1) return err("tls: " + openssl_error());
    return {};
  }
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl, h.c_str()) != 1) return err("tls: " + openssl_error());
  if (SSL_set_tlsext_host_name(ssl, h.c_str()) != 1) return err("tls: " + openssl_error());
  return {};
}

Status apply_curl_roots(void* curl_easy, Roots roots) {
  init();
  CURL* e = static_cast<CURL*>(curl_easy);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (roots == Roots::System) return {};  // libcurl's built-in default is the system bundle
  // Clear the default file and folder so only the compiled-in roots are trusted.
  curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  const std::string& pem = curl_blob_text();
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
  if (CURLcode rc = curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob); rc != CURLE_OK) return err(curl_easy_strerror(rc));
  return {};
}

}  // namespace lode::net
