#pragma once
// A fake of the product's update service on 127.0.0.1: a manifest at /updates/latest.json
// offering one release whose package is served at /pkg and signed (minisign, Ed25519) by a
// key pair made when the fake starts. The secret key never leaves the process.
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "fakes/http_server.hpp"

namespace fakes {

class UpdateFake {
 public:
  UpdateFake();
  ~UpdateFake();
  UpdateFake(const UpdateFake&) = delete;
  UpdateFake& operator=(const UpdateFake&) = delete;

  // Offers `version` with `package` as its file, signed by this fake's key.
  void publish(std::string_view version, std::string package);

  // The manifest's address, as the updater's endpoint.
  std::string manifest_url() const { return server_.url("/updates/latest.json"); }
  // The public key as a program packages it: base64 of the two-line minisign key file.
  std::string packaged_key() const;
  // A minisign signature of `data` (base64 of the .minisig file), BLAKE2b-prehashed.
  std::string sign(std::string_view data) const;
  HttpServer& server() { return server_; }

 private:
  EVP_PKEY* pkey_ = nullptr;
  unsigned char id_[8] = {};
  unsigned char pub_[32] = {};
  HttpServer server_;
};

}  // namespace fakes
