/*
 * Checks for a newer release, downloads it and swaps it in for the executable. check fetches the
 * manifest and returns a Release, which the caller passes to download_and_install; that collects
 * the package in memory and hands it to install_package on the blocking pool. install_package
 * compares the versions again and verifies the signature before it writes anything. The base64,
 * minisign and version helpers keep no shared state and report bad input through their return
 * values.
 */
#include "app/update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "net/http.hpp"

#include <boost/asio/post.hpp>

namespace lode::update {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Maps a character to its 6-bit value. '=' also gives -1, so base64_decode has to handle padding
// before it calls this.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Splits text into lines, dropping one trailing "\r" per line and a final empty line.
std::vector<std::string_view> lines_of(std::string_view s) {
  // The views point into the caller's text, so the decoded buffer must outlive them. "a\r\nb\n"
  // gives "a" and "b".
  std::vector<std::string_view> out;
  while (!s.empty()) {
    auto nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Reads exactly 64 bytes at sig, so callers check the length first. Ed25519 hashes internally,
// which is why no digest is named at init and the message goes in with a single call.
// EVP_DigestVerify can return a negative value on error, so only 1 counts as success.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, const std::uint8_t* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::string_view data) {
  // The fetch gives null when no loaded OpenSSL provider offers the digest; verify reports that as
  // an error of its own.
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr), &EVP_MD_free);
  if (!md) return std::nullopt;
  std::array<std::uint8_t, 64> out{};
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, md.get(), nullptr) != 1 || n != 64) return std::nullopt;
  return out;
}

struct Version {
  std::vector<long> parts;
  std::string pre;
};

// Accepts an optional leading v, dotted numbers and an optional part after a dash: "v1.2.0-rc1+7"
// gives parts 1, 2, 0 and pre "rc1". Build metadata is cut first, so a dash inside it is not taken
// for a pre-release. An empty string, an empty part as in "1..2" and a bare trailing dash are all
// rejected.
std::optional<Version> parse_version(std::string_view s) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);  // build metadata
  Version v;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(s.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    s = s.substr(0, dash);
  }
  while (true) {
    auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // Nine digits reach at most 999999999, which fits even a 32-bit long.
    if (part.empty() || part.size() > 9) return std::nullopt;
    long n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    v.parts.push_back(n);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return v;
}

bool url_allowed(const Settings& s, std::string_view url) {
  if (url.starts_with("https://")) return true;
  // The prefix ends in a colon, so a loopback address must spell out its port.
  return s.allow_loopback_http && url.starts_with("http://127.0.0.1:");
}

}  // namespace

// Decodes four characters at a time into 24 bits, then emits three bytes less one per padding
// sign. "TWE=" has the values 19, 22, 4 and 0, which make 0x4D6100; with one pad only 0x4D and
// 0x61 are written. Empty text decodes to no bytes and is not an error.
Result<Bytes> base64_decode(std::string_view t) {
  if (t.size() % 4 != 0) return err("invalid base64 length");
  Bytes out;
  out.reserve(t.size() / 4 * 3);
  for (std::size_t i = 0; i < t.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = t[i + k];
      // Padding counts only in the last two places of the final group; elsewhere '=' falls through
      // and is rejected.
      if (c == '=' && i + 4 == t.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // A character after padding, as in "TQ=A", is an error.
      if (pad) return err("invalid base64 padding");
      v[k] = b64_value(c);
      if (v[k] < 0) return err("invalid base64 character");
    }
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> b) {
  static constexpr char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three, since even one leftover byte yields four characters: 0x4D
  // gives "TQ==".
  out.reserve((b.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < b.size(); i += 3) {
    std::uint32_t n = b[i] << 16;
    if (i + 1 < b.size()) n |= b[i + 1] << 8;
    if (i + 2 < b.size()) n |= b[i + 2];
    out.push_back(kAlpha[(n >> 18) & 63]);
    out.push_back(kAlpha[(n >> 12) & 63]);
    out.push_back(i + 1 < b.size() ? kAlpha[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < b.size() ? kAlpha[n & 63] : '=');
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view packaged) {
  auto file = base64_decode(packaged);
  if (!file) return err("update key is not valid base64");
  auto lines = lines_of(as_text(*file));
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
    return err("update key is not a minisign public key");
  auto raw = base64_decode(lines[1]);
  // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id and the 32-byte key, which gives the
  // offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return err("update key is not a minisign Ed25519 key");
  PublicKey k;
  std::memcpy(k.id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Status verify(const PublicKey& key, std::string_view data, std::string_view signature_b64) {
  auto file = base64_decode(signature_b64);
  if (!file) return err("update signature is not valid base64");
  auto lines = lines_of(as_text(*file));
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
    return err("update signature is not a minisign signature");
  auto sig = base64_decode(lines[1]);
  // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature, so the signature
  // starts at offset 10.
  if (!sig || sig->size() != 74) return err("update signature is not a minisign signature");
  bool prehashed;
  // "Ed" signs the package bytes themselves and "ED" signs their BLAKE2b-512 hash. The tag decides
  // which message is rebuilt below; the wrong one would make a good signature fail.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    prehashed = true;
  } else {
    return err("update signature uses an unknown algorithm");
  }
  if (std::memcmp(sig->data() + 2, key.id.data(), 8) != 0) return err("update signature was made with another key");
  const std::uint8_t* s = sig->data() + 10;
  bool ok;
  if (prehashed) {
    auto h = blake2b512(data);
    if (!h) return err("BLAKE2b-512 is not available");
    ok = ed25519_verify(key.key, s, h->data(), h->size());
  } else {
    ok = ed25519_verify(key.key, s, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  }
  if (!ok) return err("update signature does not verify");
  // The global signature binds the trusted comment to this signature.
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return err("update signature is not a minisign signature");
  std::string_view trusted = lines[2].substr(std::string_view("trusted comment: ").size());
  // The global signature covers the 64 raw signature bytes followed by the comment text without
  // its "trusted comment: " prefix.
  Bytes msg(s, s + 64);
  msg.insert(msg.end(), trusted.begin(), trusted.end());
  if (!ed25519_verify(key.key, global->data(), msg.data(), msg.size()))
    return err("update signature's trusted comment does not verify");
  return {};
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  std::size_t n = std::max(va->parts.size(), vb->parts.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Missing parts count as zero, so "1.2" equals "1.2.0". Parts compare as numbers, which puts
    // 0.2.10 after 0.2.9.
    long x = i < va->parts.size() ? va->parts[i] : 0;
    long y = i < vb->parts.size() ? vb->parts[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (va->pre == vb->pre) return 0;
  // With equal numbers, the side without a pre-release part is the newer one. Two pre-release
  // parts compare as plain text, so "beta" sorts before "rc".
  if (va->pre.empty()) return 1;
  if (vb->pre.empty()) return -1;
  return va->pre < vb->pre ? -1 : 1;
}

Result<std::optional<Release>> parse_manifest(std::string_view body, std::string_view current) {
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
  // tests.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return err("update manifest is not a JSON object");
  // A missing or non-string field reads as empty. An empty version then fails the comparison
  // below, and an empty url or signature is refused at the end, while notes and date may stay
  // empty.
  auto str = [](const nlohmann::json& o, const char* k) -> std::string {
    auto it = o.find(k);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Release r;
  r.version = str(j, "version");
  r.notes = str(j, "notes");
  r.date = str(j, "pub_date");
  auto cmp = compare_versions(r.version, current);
  if (!cmp) return err(fmt::format("update manifest has an invalid version {}", r.version));
  // Returns before the platform entry is looked at, so a manifest that is not newer needs no
  // package for this target.
  if (*cmp <= 0) return std::optional<Release>();
  auto plats = j.find("platforms");
  if (plats == j.end() || !plats->is_object() || !plats->contains(kTarget) || !(*plats)[kTarget].is_object())
    return err(fmt::format("update manifest has no package for {}", kTarget));
  const auto& p = (*plats)[kTarget];
  r.url = str(p, "url");
  r.signature = str(p, "signature");
  if (r.url.empty() || r.signature.empty()) return err("update manifest lacks the package address or signature");
  return std::optional<Release>(std::move(r));
}

bool install_dir_writable(const std::filesystem::path& executable) {
  auto dir = executable.parent_path();
  // A bare file name has no parent path and counts as not writable.
  if (dir.empty()) return false;
  // Creating and renaming entries needs both write and search permission on the folder. The
  // executable itself need only exist, because the rename replaces its folder entry and does not
  // write into the file.
  return ::access(dir.c_str(), W_OK | X_OK) == 0 && ::access(executable.c_str(), F_OK) == 0;
}

rt::awaitable<Result<std::optional<Release>>> check(Settings s) {
  if (!url_allowed(s, s.endpoint)) co_return err("update endpoint must be https");
  // The key is parsed here only to report a bad one before any request is sent; install_package
  // parses it again for use.
  if (auto k = parse_public_key(s.public_key); !k) co_return k.error();
  if (!install_dir_writable(s.executable)) {
    log::info("updater", "install folder {} is not writable: no update", s.executable.parent_path().string());
    co_return std::optional<Release>();
  }
  auto req = net::get(s.endpoint).timeout_secs(30).trust(s.roots).body_cap(1024 * 1024);
  req.header("Accept", "application/json");
  auto resp = co_await net::fetch(std::move(req));
  if (!resp) co_return resp.error();
  // Status 204 means no update. It must be tested before success(), since it has no manifest to
  // parse.
  if (resp->status == 204) co_return std::optional<Release>();
  if (!resp->success()) co_return err(fmt::format("update check answered HTTP {}", resp->status));
  auto rel = parse_manifest(resp->body, s.current_version);
  // The package address comes from the manifest, so it has to pass the same scheme rule as the
  // endpoint.
  if (rel && *rel && !url_allowed(s, (*rel)->url)) co_return err("update package address must be https");
  co_return rel;
}

Status install_package(const Settings& s, const Release& r, std::string_view package) {
  // Never go back: the release must still be newer than what runs.
  auto cmp = compare_versions(r.version, s.current_version);
  if (!cmp || *cmp <= 0)
    return err(fmt::format("refusing to install version {} over {}", r.version, s.current_version));
  auto key = parse_public_key(s.public_key);
  if (!key) return key.error();
  // Verification runs on the same bytes in memory that are written below, so nothing is read back
  // from disk between the check and the write.
  if (auto st = verify(*key, package, r.signature); !st) return st;
  if (!install_dir_writable(s.executable)) return err("install folder is not writable");

  std::uint8_t rnd[8];
  RAND_bytes(rnd, sizeof rnd);
  // The temp file sits in the executable's own folder because rename replaces a file in one step
  // only within a single file system.
  auto tmp = s.executable.parent_path() / fmt::format(".{}.update-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                                                      s.executable.filename().string(), rnd[0], rnd[1], rnd[2], rnd[3],
                                                      rnd[4], rnd[5], rnd[6], rnd[7]);
  // O_EXCL makes the open fail if the name already exists, so an existing file is never
  // overwritten.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) return err(fmt::format("cannot write the update: {}", std::strerror(errno)));
  const char* p = package.data();
  std::size_t left = package.size();
  bool ok = true;
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop advances by what was accepted and retries
    // after a signal interrupts it.
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // errno is kept now because the calls that follow can overwrite it before the message is built.
  int saved = errno;
  // The data has to reach the disk before the rename, or a crash could leave the executable's name
  // on an incomplete file.
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    saved = errno;
  }
  ::fchmod(fd, 0755);
  ::close(fd);
  // After a failed write or fsync the rename is skipped by the short circuit, so the old
  // executable stays in place and the temp file is removed.
  if (!ok || ::rename(tmp.c_str(), s.executable.c_str()) != 0) {
    if (ok) saved = errno;
    ::unlink(tmp.c_str());
    return err(fmt::format("cannot install the update: {}", std::strerror(saved)));
  }
  log::info("updater", "installed version {}", r.version);
  return {};
}

rt::awaitable<Status> download_and_install(Settings s, Release r,
                                           std::function<void(std::uint64_t, std::uint64_t)> progress) {
  if (!url_allowed(s, r.url)) co_return err("update package address must be https");
  // The buffer is shared by the chunk callback, this coroutine and the posted job, so it lives
  // until the last of them lets go.
  auto buf = std::make_shared<std::string>();
  // A release asset is served from the host's storage, not from the release page's host.
  auto req = net::get(r.url).timeout_secs(600).trust(s.roots).redirects_to_any_host();
  req.max_body = kPackageCap;
  // Callables are named locals, never temporaries inside a co_await expression: g++ 12
  // can destroy such a temporary twice.
  net::ChunkFn on_chunk = [buf, progress](std::string_view chunk, const net::Progress& pr) -> Status {
    // Checked before appending, so the buffer never grows past kPackageCap; the returned error is
    // how the callback refuses the chunk.
    if (buf->size() + chunk.size() > kPackageCap) return err("update package is too large");
    buf->append(chunk);
    if (progress) progress(pr.received, pr.total.value_or(0));
    return {};
  };
  auto resp = co_await net::fetch_stream(std::move(req), std::move(on_chunk));
  if (!resp) co_return resp.error();
  // The chunks of an error answer may be in the buffer too, so the status is checked before
  // anything is installed.
  if (!resp->success()) co_return err(fmt::format("update download answered HTTP {}", resp->status));
  // The write and fsync run on the blocking pool; the answer comes back through a one-shot.
  rt::OneShot<Status> done;
  // The job captures its own copies of the settings and release, so it does not depend on this
  // coroutine's frame.
  boost::asio::post(rt::blocking_pool(), [done, s, r, buf] { done.send(install_package(s, r, *buf)); });
  auto st = co_await done.receive();
  // An empty result means no status arrived, which is kept apart from an installation that ran and
  // failed.
  if (!st) co_return err("update install was interrupted");
  co_return std::move(*st);
}

}  // namespace lode::update
