// The secrets of one sign-in: the verifier and the state from the system's secure random
// source, as unpadded base64url, and the verifier's S256 challenge.
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <openssl/sha.h>

#include "oauth/signin.hpp"

namespace lode::oauth {

// Three bytes become four characters of 6 bits; a remainder of one byte gives two characters and
// of two bytes three, with no padding. For 32 bytes, ten groups give 40 characters and the last
// two bytes 3: 43, the same as the reserve's (128 + 2) / 3.
std::string base64url(const unsigned char* data, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((n * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (n - i == 2) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Result<std::string> rand_b64(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  std::size_t got = 0;
  while (got < n) {
    // One call may return fewer bytes than asked, so got moves on by the real count and the loop
    // asks for the rest; a call interrupted by a signal is repeated.
    std::size_t want = std::min<std::size_t>(256, n - got);
    ssize_t r = ::getrandom(bytes.data() + got, want, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    got += static_cast<std::size_t>(r);
  }
  return base64url(bytes.data(), n);
}

// Hashes the verifier's characters, not the random bytes they encode. The 32-byte digest gives 43
// characters.
std::string challenge_of(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

}  // namespace lode::oauth
