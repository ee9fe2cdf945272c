// The endpoint registry: every service's address by name, overridden by name in tests.
#include <gtest/gtest.h>

#include <algorithm>

#include "net/endpoints.hpp"

namespace {

using lode::net::endpoints;

class EndpointsTest : public ::testing::Test {
 protected:
  // The registry is shared by the whole process, so an override left in place would reach the
  // tests that run after this one. TearDown also runs when an assertion has ended the test early.
  void TearDown() override { endpoints().reset(); }
};

TEST_F(EndpointsTest, EveryServiceRegistersItsDefault) {
  // Looks for each name separately, so further registered services and any order of names pass.
  const auto names = endpoints().names();
  for (const char* n : {"databento.historical", "databento.live", "polygon", "alpaca.data", "alpaca.paper",
                        "alpaca.live", "kraken.futures_live", "kraken.spot", "coinbase", "calendar", "symsearch",
                        "flights.adsb_lol", "flights.airplanes_live"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  EXPECT_EQ(endpoints().get("databento.historical"), "https://hist.databento.com");
  EXPECT_EQ(endpoints().get("databento.live"), "glbx-mdp3.lsg.databento.com:13000");
  EXPECT_EQ(endpoints().get("polygon"), "https://api.polygon.io");
  EXPECT_EQ(endpoints().get("flights.adsb_lol"), "https://api.adsb.lol/v2");
  EXPECT_EQ(endpoints().get("flights.airplanes_live"), "https://api.airplanes.live/v2");
}

TEST_F(EndpointsTest, SetByNameAndPutBack) {
  EXPECT_FALSE(endpoints().overridden("polygon"));
  EXPECT_TRUE(endpoints().set("polygon", "http://127.0.0.1:9"));
  EXPECT_TRUE(endpoints().overridden("polygon"));
  EXPECT_EQ(endpoints().get("polygon"), "http://127.0.0.1:9");
  // An empty address drops the override instead of being stored: set still returns true, and get
  // falls back to the default.
  EXPECT_TRUE(endpoints().set("polygon", ""));
  EXPECT_FALSE(endpoints().overridden("polygon"));
  EXPECT_EQ(endpoints().get("polygon"), "https://api.polygon.io");

  // Two overrides at once, so that a reset which put back just one of them would fail.
  endpoints().set("calendar", "http://127.0.0.1:1");
  endpoints().set("symsearch", "http://127.0.0.1:2");
  endpoints().reset();
  EXPECT_EQ(endpoints().get("calendar"), "https://nfs.faireconomy.media");
  EXPECT_EQ(endpoints().get("symsearch"), "https://query2.finance.yahoo.com");
}

TEST_F(EndpointsTest, UnknownNamesAreRefused) {
  // Names must match exactly: "polygon.io" is not taken for "polygon", and get answers an unknown
  // name with an empty string.
  EXPECT_FALSE(endpoints().set("polygon.io", "http://127.0.0.1:9"));
  EXPECT_EQ(endpoints().get("polygon.io"), "");
  EXPECT_FALSE(endpoints().overridden("polygon.io"));
}

TEST_F(EndpointsTest, AFirstRegistrationKeepsItsDefault) {
  // The second address is dropped, and url() gives the one already registered under the name.
  lode::net::Endpoint again{"polygon", "https://elsewhere.example"};
  EXPECT_EQ(again.url(), "https://api.polygon.io");
}

}  // namespace
