// The Rithmic login through the real lodestone-cli against the fake gateway: the
// system list, a refused and an accepted login, the stored record, throttling and
// disconnect, as a user would drive them.
#include <gtest/gtest.h>

#include "config/keyring.hpp"
#include "fakes/rithmic_fake.hpp"
#include "platform/keychain.hpp"
#include "testutil.hpp"

using testutil::TempDir;

namespace {

struct Cli {
  TempDir d;
  std::string url;
  bool with_bus = true;
  // One command per process, so each answer follows the one before it.
  std::string run(const std::string& line) {
    testutil::write_file(d.path / "in", line + "\n");
    std::string env = std::string(with_bus ? "" : "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY ") + "HOME=" +
                      d.path.string() + " XDG_DATA_HOME=" + (d.path / "data").string() +
                      " XDG_STATE_HOME=" + (d.path / "state").string() + " XDG_CACHE_HOME=" + (d.path / "cache").string();
    std::string cmd = "cd " + d.path.string() + " && env " + env + " " + LODESTONE_CLI + " --rithmic-url=" + url +
                      " < in > out 2> err";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::string out = testutil::read_file(d.path / "out");
    // Answers only: events are not part of these commands.
    std::string answers;
    std::size_t at = 0;
    while (at < out.size()) {
      auto nl = out.find('\n', at);
      std::string l = out.substr(at, nl - at);
      if (l.rfind("{\"event\"", 0) != 0) answers += l;
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return answers;
  }
  std::string log() { return testutil::read_file(d.path / "state" / "com.lodestone.desktop" / "logs" / "lodestone.log"); }
};

constexpr const char* kWrong =
    R"({"err":"rithmic login rejected: rp_code=[\"3\", \"login failed\"] msg=[]. If the credentials are right, sign in to Rithmic Test with R|Trader or R|Trader Pro once and accept any agreements it shows -- API logins fail until that is done."})";

}  // namespace

TEST(RithmicCli, ConnectStoreThrottleAndDisconnect) {
  if (const auto& why = keyringtest::ensure(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
  (void)lode::keychain::remove("lodestone-rithmic", "credentials");
  fakes::RithmicFake gw("demo", "pw-4711");
  Cli cli;
  cli.url = gw.url();
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_systems","args":{}})"), R"({"ok":["Rithmic Test","Rithmic 01"]})");
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_connect","args":{"user":"demo","password":"wrong","system":"Rithmic Test"}})"),
            kWrong);
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_connected","args":{}})"), R"({"ok":false})");
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_connect","args":{"user":"demo","password":"pw-4711","system":"Rithmic Test"}})"),
            R"({"ok":null})");
  auto stored = lode::keychain::read("lodestone-rithmic", "credentials");
  EXPECT_EQ(stored.secret, R"({"user":"demo","password":"pw-4711","system":"Rithmic Test"})");
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_connected","args":{}})"), R"({"ok":true})");
  const std::string log = cli.log();
  EXPECT_NE(log.find("[rithmic][INFO] connected: system=Rithmic Test heartbeat=60s"), std::string::npos) << log;
  EXPECT_EQ(log.find("pw-4711"), std::string::npos);

  gw.throttle(true);
  const std::string throttled =
      cli.run(R"({"cmd":"rithmic_connect","args":{"user":"demo","password":"pw-4711","system":"Rithmic Test"}})");
  EXPECT_NE(throttled.find("permission denied"), std::string::npos) << throttled;

  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_disconnect","args":{}})"), R"({"ok":null})");
  EXPECT_EQ(lode::keychain::read("lodestone-rithmic", "credentials").outcome, lode::keychain::Outcome::NoItem);
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_connected","args":{}})"), R"({"ok":false})");
  EXPECT_EQ(cli.log().find("pw-4711"), std::string::npos);
}

TEST(RithmicCli, NoSecretServiceMeansNothingStored) {
  fakes::RithmicFake gw;
  Cli cli;
  cli.url = gw.url();
  cli.with_bus = false;
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_connect","args":{"user":"demo","password":"demo-pass","system":"Rithmic Test"}})"),
            R"({"err":"could not open the keychain"})");
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_connected","args":{}})"), R"({"ok":false})");
}

TEST(RithmicCli, NoGatewayAddressIsSaid) {
  Cli cli;
  cli.url = "";
  const std::string out = cli.run(R"({"cmd":"rithmic_systems","args":{}})");
  EXPECT_EQ(out.rfind(R"({"err":"no Rithmic gateway address is set)", 0), 0u) << out;
}
