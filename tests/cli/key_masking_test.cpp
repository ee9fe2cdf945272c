// A service refusal that echoes the request, its Authorization header included, reaches
// neither the answer nor the log with the key in any form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/databento_fake.hpp"
#include "testutil.hpp"
#include "config/keyring.hpp"

using testutil::TempDir;

namespace {

// Runs the command-line program with a made-up key against a fake service that refuses the request
// and repeats the key back in several forms. The answer, the error output and the log are then
// searched for the key. Checks that the masked text is present go with the checks that the key is
// absent, since an empty output would satisfy the latter alone.
constexpr const char* kKey = "db-abcdefghijklmnopqrstuvwxyz012";

// Packs three bytes into 24 bits and emits four characters of six bits each. A last group of two
// bytes ends in one '=', a group of one byte in two.
std::string base64(std::string_view in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? abc[v & 63] : '=';
  }
  return out;
}

}  // namespace

TEST(KeyMasking, RefusalEchoingTheAuthorizationHeaderIsMaskedInAnswerAndLog) {
  TempDir d;
  fakes::DatabentoFake fake;
  std::string seen_auth;
  // The refusal carries the key three ways: in the Basic header as received, plain after Bearer,
  // and as base64 without the colon.
  fake.script([&](const fakes::Req& r, int) {
    seen_auth = r.header("Authorization");
    nlohmann::json body = {{"detail", "Bad request. Headers: Authorization: " + r.header("Authorization") +
                                          "; also tried Authorization: Bearer " + kKey + " and token " + base64(kKey) +
                                          "."}};
    return std::optional(fakes::Resp::text(body.dump(), 400));
  });
  testutil::write_file(d.path / "in", "{\"cmd\":\"probe_databento\",\"args\":{}}\n");
  std::string cmd = "cd " + d.path.string() + " && env DBUS_SESSION_BUS_ADDRESS=" + std::string(keyringtest::no_bus()) +
                    " HOME=" + d.path.string() + " XDG_DATA_HOME=" + (d.path / "data").string() +
                    " XDG_STATE_HOME=" + (d.path / "state").string() +
                    " XDG_CACHE_HOME=" + (d.path / "cache").string() + " DATABENTO_API_KEY=" + kKey + " " +
                    LODESTONE_CLI + " --databento-url=" + fake.url() + " < in > out 2> err";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Basic credentials are user:password in base64, here the key as user and no password. Stopping
  // on a mismatch matters: had the key not been sent, its absence below would prove nothing.
  ASSERT_EQ(seen_auth, "Basic " + base64(std::string(kKey) + ":"));

  const std::string basic = base64(std::string(kKey) + ":");
  const std::string bare = base64(kKey);
  const std::string out = testutil::read_file(d.path / "out");
  const std::string err = testutil::read_file(d.path / "err");
  const std::string log = testutil::read_file(d.path / "state" / "com.lodestone.desktop" / "logs" / "lodestone.log");
  EXPECT_NE(out.find("Bad request. Headers: Authorization: Basic ***"), std::string::npos) << out;
  EXPECT_NE(out.find("Bearer ***"), std::string::npos) << out;
  for (const std::string* text : {&out, &err, &log}) {
    EXPECT_EQ(text->find(kKey), std::string::npos) << *text;
    // Forty characters encode the first 30 of the key's 32 bytes, ten whole groups, so the match
    // does not depend on the colon or padding at the end.
    EXPECT_EQ(text->find(basic.substr(0, 40)), std::string::npos) << *text;
    EXPECT_EQ(text->find(bare.substr(0, 40)), std::string::npos) << *text;
  }
  EXPECT_NE(log.find("Authorization: Basic ***"), std::string::npos) << log;
}
