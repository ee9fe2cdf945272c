// The fake update service that the desktop test under Xvfb offers releases from: what it
// serves is what the real updater accepts, end to end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/update.hpp"
#include "fakes/run.hpp"
#include "fakes/update_fake.hpp"
#include "testutil.hpp"

namespace {

TEST(UpdateFake, OffersASignedReleaseTheUpdaterInstalls) {
  testutil::TempDir dir;
  auto exe = dir.path / "lodestone";
  testutil::write_file(exe, "old program");
  ::chmod(exe.c_str(), 0755);

  fakes::UpdateFake fake;
  fake.publish("0.2.6", "a newer lodestone");
  lode::update::Settings s;
  s.endpoint = fake.manifest_url();
  s.public_key = fake.packaged_key();
  s.current_version = "0.2.5";
  s.executable = exe;
  s.allow_loopback_http = true;
  EXPECT_EQ(s.public_key.size(), 152u);

  auto found = fakes::run(lode::update::check(s));
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.2.6");
  auto st = fakes::run(lode::update::download_and_install(s, **found));
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(testutil::read_file(exe), "a newer lodestone");

  // Another key does not verify what the fake signed.
  fakes::UpdateFake other;
  s.public_key = other.packaged_key();
  auto refused = lode::update::install_package(s, **found, "a newer lodestone");
  EXPECT_FALSE(refused);
}

}  // namespace
