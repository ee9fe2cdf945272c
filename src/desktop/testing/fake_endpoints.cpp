// The test shell's services pointed at local fakes, by endpoint name.
#include "desktop/testing/fake_endpoints.hpp"

#include <cstdlib>

#include "net/endpoints.hpp"

namespace lode::desktop::testing {

void point_services_at_fakes() {
  constexpr struct {
    const char* env;
    const char* endpoint;
  } kFakes[] = {
      {"LODESTONE_TEST_DATABENTO_URL", "databento.historical"},
      {"LODESTONE_TEST_POLYGON_URL", "polygon"},
      {"LODESTONE_TEST_DATABENTO_LIVE", "databento.live"},  // HOST:PORT
      {"LODESTONE_TEST_RITHMIC_URL", "rithmic"},
      {"LODESTONE_TEST_RELAY_URL", "relay"},
      {"LODESTONE_TEST_RELAY_FALLBACK_URL", "relay.fallback"},
      // Both sign-in hosts: a fallback left at its default would leave the machine.
      {"LODESTONE_TEST_SIGNIN_URL", "signin"},
      {"LODESTONE_TEST_SIGNIN_URL", "signin.fallback"},
      {"LODESTONE_TEST_TASTYTRADE_URL", "tastytrade"},
      {"LODESTONE_TEST_TASTYTRADE_URL", "tastytrade.sandbox"},
      {"LODESTONE_TEST_ALPACA_PAPER_URL", "alpaca.paper"},
      {"LODESTONE_TEST_ALPACA_LIVE_URL", "alpaca.live"},
      {"LODESTONE_TEST_ALPACA_DATA_URL", "alpaca.data"},
      {"LODESTONE_TEST_ALPACA_STREAM_URL", "alpaca.stream"},
  };
  for (const auto& f : kFakes)
    if (const char* v = std::getenv(f.env)) net::endpoints().set(f.endpoint, v);
  // The main window polls headlines (and the War Room aircraft) on its own: in the test
  // program they go to LODESTONE_TEST_WORLD_URL, else to a closed port on this machine,
  // so that no run of it reaches an outside service.
  const char* world = std::getenv("LODESTONE_TEST_WORLD_URL");
  for (const char* name : {"news", "nws", "flights.adsb_lol", "flights.airplanes_live", "calendar", "symsearch"})
    net::endpoints().set(name, world ? world : "http://127.0.0.1:9");
}

void point_updater_at_fake(update::Settings& s) {
  if (const char* v = std::getenv("LODESTONE_TEST_UPDATE_URL")) {
    s.endpoint = v;
    s.allow_loopback_http = true;
  }
  if (const char* v = std::getenv("LODESTONE_TEST_UPDATE_PUBKEY")) s.public_key = v;
}

}  // namespace lode::desktop::testing
