/*
 * Makes short-lived P-256 certificates in memory and hands them out as PEM text. One routine,
 * make_cert(), builds the CA, the certificates it issues and the self-signed ones; the issuer
 * passed to it decides which. The CA is created once for the process on first use, and the hook at
 * the end gives its PEM to the network layer as an extra root.
 */
#include "fakes/tls_certs.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

namespace fakes {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Turns a failed OpenSSL call into an exception that names the step.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
  Key k(EVP_EC_gen("P-256"));
  check(k != nullptr, "key generation");
  return k;
}

// The context carries both certificates because some values are computed from them: "hash" from
// the subject's key, "keyid" from the issuer's identifier. X509_add_ext stores a copy, so the
// extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer means self-signed: the certificate's own name becomes the issuer and its own key
// signs. The names go into a server certificate only.
Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, bool is_ca,
               const std::vector<std::string>& names) {
  Cert c(X509_new());
  check(c != nullptr, "allocation");
  // Versions count from zero, so 2 means X.509 v3, the first that allows extensions.
  X509_set_version(c.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the encoded serial within 16 bytes, as DER would otherwise put a
  // zero byte in front to keep it positive.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
  BN_free(bn);
  // Valid from an hour ago, so a small clock difference doesn't make it not yet valid, until two
  // days from now.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 2 * 86400);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // The subject name has to be set by now, since a self-signed certificate copies it from itself.
  X509* iss = issuer ? issuer : c.get();
  X509_set_issuer_name(c.get(), X509_get_subject_name(iss));
  if (is_ca) {
    add_ext(c.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Needed by the certificates issued later: their authority identifier is copied from this one.
    // The public key must already be set, as this is its hash.
    add_ext(c.get(), iss, NID_subject_key_identifier, "hash");
  } else {
    add_ext(c.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(c.get(), iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(c.get(), iss, NID_ext_key_usage, "serverAuth");
    std::string san;
    for (const auto& n : names) {
      boost::system::error_code ec;
      boost::asio::ip::make_address(n, ec);
      if (!san.empty()) san += ",";
      san += (ec ? "DNS:" : "IP:") + n;
    }
    if (!san.empty()) add_ext(c.get(), iss, NID_subject_alt_name, san);
  }
  // "always" makes this fail if the issuer has no key identifier, so it is left out for
  // self-signed certificates, which may have none.
  if (issuer) add_ext(c.get(), iss, NID_authority_key_identifier, "keyid:always");
  // Comes last, since the signature covers all the fields and extensions set above.
  check(X509_sign(c.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return c;
}

std::string cert_pem(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // The data belongs to the BIO and has no terminating zero, so it is copied by length before the
  // BIO is freed.
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

std::string key_pem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  // No cipher or passphrase is given, so the key is written unencrypted.
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

struct Ca {
  Key key;
  Cert cert;
  TlsCert pem;
};

// The static's initialiser runs once even if several threads arrive together. The object is never
// deleted, so references and C strings taken from it stay valid until the process ends.
Ca& ca() {
  static Ca* c = [] {
    auto* c = new Ca;
    c->key = new_key();
    c->cert = make_cert(c->key.get(), "lodestone test CA", nullptr, nullptr, true, {});
    c->pem = {cert_pem(c->cert.get()), key_pem(c->key.get())};
    return c;
  }();
  return *c;
}

}  // namespace

const TlsCert& test_ca() { return ca().pem; }

// Each call makes a new key. The first name is also the common name; with no names it is "server"
// and there are no alternative names.
TlsCert issue_cert(const std::vector<std::string>& names) {
  Ca& authority = ca();
  Key k = new_key();
  Cert c = make_cert(k.get(), names.empty() ? "server" : names.front(), authority.cert.get(), authority.key.get(),
                     false, names);
  return {cert_pem(c.get()), key_pem(k.get())};
}

TlsCert self_signed(const std::vector<std::string>& names) {
  Key k = new_key();
  Cert c = make_cert(k.get(), names.empty() ? "server" : names.front(), nullptr, nullptr, false, names);
  return {cert_pem(c.get()), key_pem(k.get())};
}

}  // namespace fakes

// Picked up by the network layer's TLS set-up (see net/tls.cpp): the test CA is
// trusted only in programs that link the fakes.
extern "C" const char* lode_net_test_roots_pem() { return fakes::test_ca().cert_pem.c_str(); }
