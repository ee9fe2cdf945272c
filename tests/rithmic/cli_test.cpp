// The Rithmic login through the real lodestone-cli against the fake gateway: the
// system list, a refused and an accepted login, the stored record, throttling and
// disconnect, as a user would drive them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "config/keyring.hpp"
#include "fakes/rithmic_fake.hpp"
#include "platform/keychain.hpp"
#include "testutil.hpp"

#include <chrono>
#include <thread>

using testutil::TempDir;

namespace {

// Drives the real program, one process per command. Nothing survives in memory between commands,
// so what a later one knows comes from the files under the temporary directory or from the
// keychain. The gateway address and the session bus are chosen per instance before run is called.
struct Cli {
  TempDir d;
  std::string url;
  bool with_bus = true;
  // One command per process, so each answer follows the one before it.
  std::string run(const std::string& line) {
    // Home and the XDG directories all point into the temporary directory, so the user's own
    // settings and logs are not touched.
    testutil::write_file(d.path / "in", line + "\n");
    std::string env =
        std::string(with_bus ? ""
                             : "env -u DISPLAY DBUS_SESSION_BUS_ADDRESS=" + std::string(keyringtest::no_bus()) + " ") +
        "HOME=" + d.path.string() + " XDG_DATA_HOME=" + (d.path / "data").string() +
        " XDG_STATE_HOME=" + (d.path / "state").string() + " XDG_CACHE_HOME=" + (d.path / "cache").string();
    // No address at all leaves the gateway unset (an empty flag is refused).
    std::string cmd = "cd " + d.path.string() + " && env " + env + " " + LODESTONE_CLI +
                      (url.empty() ? std::string() : " --rithmic-url=" + url) + " < in > out 2> err";
    // A refused command is still a normal run: the refusal is in the answer line, and the process
    // exits with 0.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::string out = testutil::read_file(d.path / "out");
    // Answers only: events are not part of these commands.
    std::string answers;
    // Event lines are skipped and the others joined without line breaks, so an unexpected second
    // answer would make the comparison fail. For a last line without a break, nl is npos and
    // substr stops at the end of the text.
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
  std::string log() {
    return testutil::read_file(d.path / "state" / "com.lodestone.desktop" / "logs" / "lodestone.log");
  }
};

// The answer in full: the gateway's own codes, then the advice for a new account. The inner quotes
// are escaped because this is JSON as printed.
constexpr const char* kWrong =
    R"({"err":"rithmic login rejected: rp_code=[\"3\", \"login failed\"] msg=[]. If the credentials are right, sign in to Rithmic Test with R|Trader or R|Trader Pro once and accept any agreements it shows -- API logins fail until that is done."})";

}  // namespace

TEST(RithmicCli, ConnectStoreThrottleAndDisconnect) {
  // The keychain item lies outside the temporary directory and could remain from an earlier run,
  // so it is removed before the first command.
  if (const auto& why = keyringtest::ensure(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
  (void)lode::keychain::remove("lodestone-rithmic", "credentials");
  fakes::RithmicFake gw("demo", "pw-4711");
  Cli cli;
  cli.url = gw.url();
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_systems","args":{}})"), R"({"ok":["Rithmic Test","Rithmic 01"]})");
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_connect","args":{"user":"demo","password":"wrong","system":"Rithmic Test"}})"),
            kWrong);
  // The refused login must leave nothing stored. This is a new process, so its answer can rest
  // only on what was saved.
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_connected","args":{}})"), R"({"ok":false})");
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_connect","args":{"user":"demo","password":"pw-4711","system":"Rithmic Test"}})"),
            R"({"ok":null})");
  // Read directly from the keychain, to check the exact record and not only the program's word for
  // it.
  auto stored = lode::keychain::read("lodestone-rithmic", "credentials");
  EXPECT_EQ(stored.secret, R"({"user":"demo","password":"pw-4711","system":"Rithmic Test"})");
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_connected","args":{}})"), R"({"ok":true})");
  const std::string log = cli.log();
  EXPECT_NE(log.find("[rithmic][INFO] connected: system=Rithmic Test heartbeat=60s"), std::string::npos) << log;
  EXPECT_EQ(log.find("pw-4711"), std::string::npos);

  // From here the fake refuses even the right password, so the same command that worked above now
  // fails.
  gw.throttle(true);
  const std::string throttled =
      cli.run(R"({"cmd":"rithmic_connect","args":{"user":"demo","password":"pw-4711","system":"Rithmic Test"}})");
  EXPECT_NE(throttled.find("permission denied"), std::string::npos) << throttled;

  // Disconnecting deletes the stored record, so a later process no longer counts as connected.
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_disconnect","args":{}})"), R"({"ok":null})");
  EXPECT_EQ(lode::keychain::read("lodestone-rithmic", "credentials").outcome, lode::keychain::Outcome::NoItem);
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_connected","args":{}})"), R"({"ok":false})");
  EXPECT_EQ(cli.log().find("pw-4711"), std::string::npos);
}

TEST(RithmicCli, NoSecretServiceMeansNothingStored) {
  fakes::RithmicFake gw;
  Cli cli;
  cli.url = gw.url();
  // The gateway accepts this login, but the record cannot be saved, so the command fails as a
  // whole and nothing counts as connected afterwards.
  cli.with_bus = false;
  EXPECT_EQ(
      cli.run(R"({"cmd":"rithmic_connect","args":{"user":"demo","password":"demo-pass","system":"Rithmic Test"}})"),
      R"({"err":"could not open the keychain"})");
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_connected","args":{}})"), R"({"ok":false})");
}

TEST(RithmicCli, NoGatewayAddressIsSaid) {
  Cli cli;
  cli.url = "";
  const std::string out = cli.run(R"({"cmd":"rithmic_systems","args":{}})");
  // Only the start of the message is compared, so the hint after it may change.
  EXPECT_EQ(out.rfind(R"({"err":"no Rithmic gateway address is set)", 0), 0u) << out;
}

// The fake gateway as a program: its address on the first line, one line per message on
// standard error (password masked), "throttle" on its input, the end of input ends it.
TEST(RithmicCli, TheFakeGatewayProgram) {
  TempDir d;
  // The parent writes to the fake through in and reads its output through out.
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const std::string err_path = (d.path / "fake.err").string();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child closes its copies of the parent's ends. If it kept in[1], its own input would never
  // end, even after the parent closed its side. Exit code 127 marks a program that could not be
  // started.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    std::freopen(err_path.c_str(), "w", stderr);
    ::close(in[1]);
    ::close(out[0]);
    ::execl(FAKE_RITHMIC, FAKE_RITHMIC, "--password=pw-4711", "--systems=Alpha,Beta", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Read one byte at a time, so nothing after the first line is taken from the pipe.
  std::string first;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') first += c;
  ASSERT_EQ(first.rfind("ws://127.0.0.1:", 0), 0u) << first;

  Cli cli;
  cli.url = first;
  cli.with_bus = false;  // the keychain is not what this checks
  EXPECT_EQ(cli.run(R"({"cmd":"rithmic_systems","args":{}})"), R"({"ok":["Alpha","Beta"]})");
  const std::string bad =
      cli.run(R"({"cmd":"rithmic_connect","args":{"user":"demo","password":"pw-4711","system":"Alpha"}})");
  EXPECT_EQ(bad, R"({"err":"could not open the keychain"})");  // the login itself was accepted
  // The text is eight letters and a line break, nine bytes, and a short write fails the test.
  ASSERT_EQ(::write(in[1], "throttle\n", 9), 9);
  // The fake reads its input in its own time, so the next login waits until its error output
  // confirms the switch.
  ASSERT_TRUE(
      testutil::eventually([&] { return testutil::read_file(err_path).find("refusing logins") != std::string::npos; }));
  const std::string throttled =
      cli.run(R"({"cmd":"rithmic_connect","args":{"user":"demo","password":"pw-4711","system":"Alpha"}})");
  EXPECT_NE(throttled.find(R"(rp_code=[\"13\", \"permission denied\"])"), std::string::npos) << throttled;

  ::close(in[1]);
  // The input was closed just above, which tells the fake to finish. Waiting here collects the
  // child and shows that it ended by itself with code 0.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(out[0]);
  // Read after the fake has exited, so its messages are complete. They must show the login request
  // with the password masked, and the real password nowhere.
  const std::string err = testutil::read_file(err_path);
  EXPECT_NE(err.find("fake_rithmic: gateway <- 16 RequestRithmicSystemInfo {\"template_id\":16}\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("fake_rithmic: ticker <- 10 RequestLogin {\"app_name\":\"lodestone\",\"password\":\"********\""),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("pw-4711"), std::string::npos);
}
