/*
 * Plays an update server that signs what it offers. The constructor makes a fresh Ed25519 key pair
 * and a random key id; packaged_key() gives the public half in minisign's text form, and publish()
 * serves a manifest whose signature sign() made with the private half. A client must therefore be
 * given the key of this same instance.
 */
#include "fakes/update_fake.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "app/update.hpp"

namespace fakes {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string b64(const Bytes& b) { return lode::update::base64_encode(b); }
std::string b64(std::string_view s) {
  return lode::update::base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

}  // namespace

UpdateFake::UpdateFake() {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(c);
  EVP_PKEY_keygen(c, &pkey_);
  EVP_PKEY_CTX_free(c);
  // Holds the buffer's size going in and the key's length coming out.
  std::size_t n = sizeof pub_;
  EVP_PKEY_get_raw_public_key(pkey_, pub_, &n);
  RAND_bytes(id_, sizeof id_);
}

UpdateFake::~UpdateFake() { EVP_PKEY_free(pkey_); }

std::string UpdateFake::packaged_key() const {
  Bytes raw = {'E', 'd'};
  raw.insert(raw.end(), std::begin(id_), std::end(id_));
  raw.insert(raw.end(), std::begin(pub_), std::end(pub_));
  std::string hexid;
  // The id is stored low byte first and printed as a number, so bytes 01 02 ... 08 read
  // "0807060504030201".
  for (int i = 7; i >= 0; --i) hexid += fmt::format("{:02X}", id_[i]);
  return b64("untrusted comment: minisign public key: " + hexid + "\n" + b64(raw) + "\n");
}

std::string UpdateFake::sign(std::string_view data) const {
  auto sign_raw = [this](const Bytes& msg) {
    std::array<std::uint8_t, 64> sig{};
    // Ed25519 hashes internally, so no digest is named and the whole message goes in one call.
    EVP_MD_CTX* m = EVP_MD_CTX_new();
    EVP_DigestSignInit(m, nullptr, nullptr, nullptr, pkey_);
    std::size_t n = sig.size();
    EVP_DigestSign(m, sig.data(), &n, msg.data(), msg.size());
    EVP_MD_CTX_free(m);
    return sig;
  };
  // The signature is made over the package's 64-byte BLAKE2b digest, not over the package itself;
  // "ED" below marks that form.
  EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
  Bytes hash(64);
  unsigned int hn = 0;
  EVP_Digest(data.data(), data.size(), hash.data(), &hn, md, nullptr);
  EVP_MD_free(md);
  auto sig = sign_raw(hash);
  Bytes line = {'E', 'D'};
  line.insert(line.end(), std::begin(id_), std::end(id_));
  line.insert(line.end(), sig.begin(), sig.end());
  const std::string trusted = "timestamp:1\tfile:lodestone";
  // The second signature covers the first one's raw bytes followed by the trusted comment, so a
  // changed comment fails verification.
  Bytes gmsg(sig.begin(), sig.end());
  gmsg.insert(gmsg.end(), trusted.begin(), trusted.end());
  auto global = sign_raw(gmsg);
  return b64("untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " + trusted +
             "\n" + b64(Bytes(global.begin(), global.end())) + "\n");
}

void UpdateFake::publish(std::string_view version, std::string package) {
  // The signature is computed from the same bytes that /pkg serves, and the handlers keep their
  // own copies of both.
  Json manifest = {
      {"version", std::string(version)},
      {"notes", "Fixes and improvements."},
      {"pub_date", "2026-01-02T03:04:05Z"},
      {"platforms", {{lode::update::kTarget, {{"url", server_.url("/pkg")}, {"signature", sign(package)}}}}}};
  server_.on("GET", "/updates/latest.json", [manifest](const Req&) { return Resp::json(manifest); });
  server_.on("GET", "/pkg", [package](const Req&) { return Resp::text(package); });
}

}  // namespace fakes
