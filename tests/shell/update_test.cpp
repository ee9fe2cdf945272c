// Self-update against a fake update server on 127.0.0.1, with a key pair made here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/update.hpp"
#include "core/runtime.hpp"
#include "fakes/run.hpp"
#include "testutil.hpp"

namespace lode::update {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A minisign key pair for tests only; the secret never leaves this process.
struct TestKey {
  // Owned by this object and freed in the destructor, so a TestKey is passed by reference and not
  // copied.
  EVP_PKEY* pkey = nullptr;
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> pub{};

  // The key pair is random but the id comes from the seed: 0x11 gives the bytes 11, 12 up to 18.
  // Two keys with one seed therefore share an id and still fail each other's signatures.
  explicit TestKey(std::uint8_t id_seed) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(c);
    EVP_PKEY_keygen(c, &pkey);
    EVP_PKEY_CTX_free(c);
    // Goes in as the room in the buffer and comes back as the length written, 32 for Ed25519.
    std::size_t n = pub.size();
    EVP_PKEY_get_raw_public_key(pkey, pub.data(), &n);
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(id_seed + i);
  }
  ~TestKey() { EVP_PKEY_free(pkey); }

  std::array<std::uint8_t, 64> sign_raw(const std::uint8_t* msg, std::size_t len) const {
    std::array<std::uint8_t, 64> sig{};
    EVP_MD_CTX* m = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so OpenSSL wants no digest named here and takes the message in
    // one call.
    EVP_DigestSignInit(m, nullptr, nullptr, nullptr, pkey);
    std::size_t n = sig.size();
    EVP_DigestSign(m, sig.data(), &n, msg, len);
    EVP_MD_CTX_free(m);
    return sig;
  }

  // Base64 of the two-line public-key file, as packaged.
  std::string packaged() const {
    // Two algorithm letters, the 8-byte id and the 32-byte key make 42 bytes, which is 56
    // characters of base64.
    Bytes raw = {'E', 'd'};
    raw.insert(raw.end(), id.begin(), id.end());
    raw.insert(raw.end(), pub.begin(), pub.end());
    std::string hexid;
    // The id is printed last byte first, as a little-endian number: seed 1 reads 0807060504030201.
    for (auto it = id.rbegin(); it != id.rend(); ++it) hexid += fmt::format("{:02X}", *it);
    std::string file = "untrusted comment: minisign public key: " + hexid + "\n" + base64_encode(raw) + "\n";
    return base64_encode({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
  }

  // Base64 of a .minisig file for `data`; prehashed uses BLAKE2b-512 as minisign does.
  std::string signature(std::string_view data, bool prehashed = true,
                        std::string trusted = "timestamp:1\tfile:lodestone") const {
    Bytes msg(data.begin(), data.end());
    if (prehashed) {
      // OpenSSL hands out a counted reference here, which is given back once the hash is taken.
      EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
      std::array<std::uint8_t, 64> h{};
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), h.data(), &n, md, nullptr);
      EVP_MD_free(md);
      // From here on the signature covers the 64-byte hash instead of the data.
      msg.assign(h.begin(), h.end());
    }
    auto sig = sign_raw(msg.data(), msg.size());
    // The second letter tells the verifier which form was signed, D for the hash and d for the
    // data itself. The public key carries d in both cases.
    Bytes line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    // The second signature covers the first one followed by the trusted comment's text, without
    // its label. That ties the comment to this one signature, so neither can be swapped alone.
    Bytes gmsg(sig.begin(), sig.end());
    gmsg.insert(gmsg.end(), trusted.begin(), trusted.end());
    auto global = sign_raw(gmsg.data(), gmsg.size());
    // Four lines: a free comment, the signature with its id, the trusted comment and the global
    // signature. The text inserted must match what was signed above byte for byte.
    std::string file = "untrusted comment: signature from minisign secret key\n" + base64_encode(line) +
                       "\ntrusted comment: " + trusted + "\n" + base64_encode(global) + "\n";
    return base64_encode({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
  }
};

// A plain HTTP/1.1 server on 127.0.0.1 answering fixed bodies by path.
class FakeUpdateServer {
 public:
  FakeUpdateServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one and tests can run side by side.
    // getsockname then reads back which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    // Started last, when the socket already listens and the port is known, so url() and requests
    // work as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeUpdateServer() {
    // The flag is set before shutdown wakes the blocked accept4, and the join comes last: joining
    // first would wait on a thread that nothing wakes.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  // A second call for the same path replaces the answer, which lets a test change the release
  // between checks. The lock is needed because the server thread reads the map.
  void route(std::string path, std::string body, int status = 200) {
    std::lock_guard lk(mu_);
    routes_[std::move(path)] = {status, std::move(body)};
  }
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

 private:
  // Takes one connection at a time and answers one request on each, then closes it.
  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // This is the way out when the destructor shuts the socket down.
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // Reads up to the blank line that ends the headers, since a request may arrive in pieces. A
      // body would be ignored.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      auto sp1 = req.find(' ');
      auto sp2 = req.find(' ', sp1 + 1);
      // Takes the text between the first two spaces. In GET /pkg HTTP/1.1 they stand at 3 and 8,
      // so 4 characters from position 4 give /pkg. A peer that sent nothing yields an empty path.
      std::string path = sp1 == std::string::npos ? "" : req.substr(sp1 + 1, sp2 - sp1 - 1);
      std::pair<int, std::string> r{404, "not found"};
      {
        std::lock_guard lk(mu_);
        // Copied under the lock, so route() can replace the entry while the reply is still being
        // written.
        if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
      }
      std::string resp =
          fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", r.first, r.second.size()) +
          r.second;
      // One write may take only part of a large reply, so it goes on from where the last one
      // stopped.
      for (std::size_t off = 0; off < resp.size();) {
        ssize_t n = ::write(c, resp.data() + off, resp.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  // Written by the destroying thread and read by the server thread, hence atomic.
  std::atomic<bool> stop_{false};
  // Guards routes_.
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> routes_;
  std::thread thread_;
};

using fakes::run;

std::string manifest(std::string_view version, std::string_view url, std::string_view sig) {
  // Doubled braces are fmt's escape for single ones. The values go in without JSON escaping, so
  // callers must pass text free of quotes and backslashes.
  return fmt::format(
      R"({{"version":"{}","notes":"fixes","pub_date":"2026-01-02T03:04:05Z","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
      version, url, sig);
}

// GoogleTest builds a new fixture for each test, so each gets its own folder, key and server. The
// server answers 404 for the manifest until publish() or route() is called.
class UpdateTest : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  TestKey key{0x11};
  FakeUpdateServer server;
  Settings settings;
  std::filesystem::path exe;

  void SetUp() override {
    exe = dir.path / "lodestone";
    testutil::write_file(exe, "old program");
    ::chmod(exe.c_str(), 0755);
    // The address holds the port the server was given, so it can be set only once the server
    // exists.
    settings.endpoint = server.url("/updates/latest.json");
    settings.public_key = key.packaged();
    // Offered versions are compared with this one: 0.2.6 is an update, 0.2.5 and 0.2.4 are not.
    settings.current_version = "0.2.5";
    settings.executable = exe;
    // The fake server speaks plain HTTP, which check() refuses without this.
    settings.allow_loopback_http = true;
  }
  // Serves a release of `version` whose package is `package`, signed by `signer`.
  void publish(std::string_view version, const std::string& package, const TestKey& signer, std::string sig = "") {
    // A caller that passes its own signature can serve a package that does not match it, as the
    // tampered case does.
    if (sig.empty()) sig = signer.signature(package);
    server.route("/pkg", package);
    server.route("/updates/latest.json", manifest(version, server.url("/pkg"), sig));
  }
};

TEST(UpdateKeys, PackagedKeyIs152Characters) {
  TestKey k(1);
  // The file inside is 57 bytes of comment line, 56 of base64 and a line feed: 114 bytes, which
  // base64 turns into 152.
  EXPECT_EQ(k.packaged().size(), 152u);
  auto parsed = parse_public_key(k.packaged());
  ASSERT_TRUE(parsed) << parsed.message();
  EXPECT_EQ(parsed->key, k.pub);
  EXPECT_EQ(parsed->id, k.id);
  EXPECT_FALSE(parse_public_key("not base64!"));
  // Valid base64 this time, but the second line is no key.
  EXPECT_FALSE(parse_public_key(base64_encode(Bytes{'x', '\n', 'y'})));
}

TEST(UpdateKeys, SignatureChecks) {
  TestKey k(1), other(1);  // same key id, different key: the signature itself must fail
  // A different seed gives a different id, so this is refused by id with its own message, unlike
  // the key above.
  TestKey stranger(0x40);
  auto pk = parse_public_key(k.packaged()).value();
  const std::string data = "package bytes";
  EXPECT_TRUE(verify(pk, data, k.signature(data, true)));
  EXPECT_TRUE(verify(pk, data, k.signature(data, false)));
  EXPECT_EQ(verify(pk, "package bytez", k.signature(data)).message(), "update signature does not verify");
  EXPECT_EQ(verify(pk, data, other.signature(data)).message(), "update signature does not verify");
  EXPECT_EQ(verify(pk, data, stranger.signature(data)).message(), "update signature was made with another key");
  EXPECT_FALSE(verify(pk, data, "garbage"));

  // A trusted comment changed after signing fails the global signature.
  std::string good = k.signature(data, true, "timestamp:1\tfile:a");
  // Only the outer base64 is removed, which leaves the four text lines to edit.
  auto file = base64_decode(good).value();
  std::string text(file.begin(), file.end());
  // Both signatures stay as they were. The first still matches the data, so only the global one
  // can catch the change.
  text.replace(text.find("file:a"), 6, "file:b");
  std::string forged = base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  EXPECT_EQ(verify(pk, data, forged).message(), "update signature's trusted comment does not verify");
}

// Parts compare as numbers, so 0.10.0 is above 0.9.9, and a missing part counts as zero. A leading
// v and build text after a plus make no difference, and a pre-release ranks below its release.
TEST(UpdateVersions, Compare) {
  struct Case {
    std::string_view a, b;
    int want;
  } cases[] = {
      {"0.2.6", "0.2.5", 1},         {"0.2.5", "0.2.5", 0},
      {"0.2.4", "0.2.5", -1},        {"0.10.0", "0.9.9", 1},
      {"1.0", "1.0.0", 0},           {"v0.3.0", "0.2.5", 1},
      {"0.3.0-beta.1", "0.3.0", -1}, {"0.3.0-beta.2", "0.3.0-beta.1", 1},
      {"0.2.5+build7", "0.2.5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
  // An empty or non-numeric part makes the whole version unreadable, and no order is given.
  EXPECT_FALSE(compare_versions("x.y", "0.2.5"));
  EXPECT_FALSE(compare_versions("", "0.2.5"));
  EXPECT_FALSE(compare_versions("1..2", "0.2.5"));
}

TEST_F(UpdateTest, GoodUpdateInstallsAtomically) {
  const std::string pkg = "new program 0.2.6";
  publish("0.2.6", pkg, key);
  auto found = run(check(settings));
  ASSERT_TRUE(found) << found.message();
  // The outer result says whether the check worked, the inner one whether there is an update.
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.2.6");
  EXPECT_EQ((*found)->notes, "fixes");
  std::atomic<std::uint64_t> got{0};
  // The callback's first argument is a running count, so its last value must be the whole package
  // size.
  auto st = run(download_and_install(settings, **found, [&](std::uint64_t n, std::uint64_t) { got = n; }));
  ASSERT_TRUE(st) << st.message();
  EXPECT_EQ(testutil::read_file(exe), pkg);
  EXPECT_EQ(got.load(), pkg.size());
  struct stat sb {};
  ASSERT_EQ(::stat(exe.c_str(), &sb), 0);
  // The new file must keep the 0755 set in SetUp, or the program could not be started after an
  // update.
  EXPECT_EQ(sb.st_mode & 0777, 0755u);
  // Nothing left beside it.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path)) files += e.is_regular_file();
  // A temporary or backup file left in the folder would raise the count above one.
  EXPECT_EQ(files, 1);
}

TEST_F(UpdateTest, RefusesTamperedWrongKeyAndDowngrade) {
  TestKey wrong(0x22);
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string error;
  } cases[] = {
      {"tampered", [&] { publish("0.2.6", "evil", key, key.signature("new program")); },
       "update signature does not verify"},
      {"wrong key", [&] { publish("0.2.6", "new program", wrong); }, "update signature was made with another key"},
  };
  for (auto& c : cases) {
    c.setup();
    auto found = run(check(settings));
    // check() still offers both releases; the signature is judged only when the package is
    // installed.
    ASSERT_TRUE(found && *found) << c.name;
    auto st = run(download_and_install(settings, **found));
    EXPECT_EQ(st.message(), c.error) << c.name;
    // A refusal must leave the installed program as it was.
    EXPECT_EQ(testutil::read_file(exe), "old program") << c.name;
  }

  // An older or equal version is "no update"; installing one anyway is refused.
  for (std::string_view v : {"0.2.4", "0.2.5"}) {
    publish(v, "old build", key);
    auto found = run(check(settings));
    ASSERT_TRUE(found) << found.message();
    EXPECT_FALSE(*found) << v;
  }
  // Built by hand to get past check(), and signed with the right key so that the version is the
  // only ground for refusal.
  Release old{"0.2.4", "", "", server.url("/pkg"), key.signature("old build")};
  EXPECT_EQ(install_package(settings, old, "old build").message(), "refusing to install version 0.2.4 over 0.2.5");
  EXPECT_EQ(testutil::read_file(exe), "old program");
}

TEST_F(UpdateTest, UnwritableInstallFolderMeansNoUpdate) {
  // Permission bits do not stop root, so the folder would stay writable and the test would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  publish("0.2.6", "new program", key);
  ::chmod(dir.path.c_str(), 0555);
  auto found = run(check(settings));
  ::chmod(dir.path.c_str(), 0755);
  // Not being able to write is no error: the check succeeds and offers nothing. The folder's mode
  // is put back before this line, since a fatal failure would leave the test there.
  ASSERT_TRUE(found) << found.message();
  EXPECT_FALSE(*found);
}

TEST_F(UpdateTest, MissingExecutableFolderMeansNoUpdate) {
  publish("0.2.6", "new program", key);
  // The folder gone is never created, so there is nowhere to put a new program.
  settings.executable = dir.path / "gone" / "lodestone";
  auto found = run(check(settings));
  ASSERT_TRUE(found) << found.message();
  EXPECT_FALSE(*found);
}

TEST_F(UpdateTest, EndpointAndManifestFailures) {
  Settings plain = settings;
  // Even a loopback address needs https once the allowance is off.
  plain.allow_loopback_http = false;
  EXPECT_EQ(run(check(plain)).message(), "update endpoint must be https");

  // The body is not JSON either, but the status is what gets reported.
  server.route("/updates/latest.json", "oops", 500);
  EXPECT_EQ(run(check(settings)).message(), "update check answered HTTP 500");
  server.route("/updates/latest.json", "not json");
  EXPECT_EQ(run(check(settings)).message(), "update manifest is not a JSON object");
  server.route("/updates/latest.json", R"({"version":"0.3.0","platforms":{}})");
  EXPECT_EQ(run(check(settings)).message(), "update manifest has no package for linux-x86_64");
  // The allowance is still on in strict, yet it covers loopback only, so a package on another host
  // must come over https.
  server.route("/updates/latest.json", manifest("0.3.0", "http://example.com/pkg", "c2ln"));
  Settings strict = settings;
  EXPECT_EQ(run(check(strict)).message(), "update package address must be https");

  Settings nokey = settings;
  nokey.public_key = "";
  EXPECT_FALSE(run(check(nokey)));
}

}  // namespace
}  // namespace lode::update
