// The tests never read or write the keychain of the person running them. This process's
// private keyring stands in for a developer's desktop keychain holding a Rithmic login;
// test programs started from it, as ctest starts them, must neither see nor change it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "config/keyring.hpp"
#include "platform/keychain.hpp"
#include "rithmic/creds.hpp"

namespace {

namespace keychain = lode::keychain;
namespace rithmic = lode::rithmic;

// Runs this test program again with a filter, in this process's environment (its session
// bus is the stand-in keychain); the exit status of the run.
int run_self(const std::string& filter) {
  std::string arg = "--gtest_filter=" + filter;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/proc/self/exe", "/proc/self/exe", arg.c_str(), "--gtest_brief=1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KeychainIsolation, TestsStartedFromADevelopersSessionLeaveItsKeychainAlone) {
  if (const auto& why = keyringtest::ensure(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
  const std::string login = rithmic::creds_json({"dev", "dev-password", "Rithmic Paper Trading"});
  ASSERT_TRUE(keychain::write(rithmic::kKeychainService, rithmic::kKeychainAccount, login));

  // A test that reads the stored login through the real keychain code, with no private
  // keyring of its own: it must find nothing.
  EXPECT_EQ(run_self("RithmicSource.NeedsAStoredLoginAndAGateway"), 0);

  auto after = keychain::read(rithmic::kKeychainService, rithmic::kKeychainAccount);
  EXPECT_EQ(after.outcome, keychain::Outcome::Found);
  EXPECT_EQ(after.secret, login);
  (void)keychain::remove(rithmic::kKeychainService, rithmic::kKeychainAccount);
}

}  // namespace
