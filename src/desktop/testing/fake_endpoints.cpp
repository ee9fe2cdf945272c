// The only desktop file that names services: kept to these few lines so that it can move
// to setting endpoints by name.
#include "desktop/testing/fake_endpoints.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "databento/historical.hpp"
#include "databento/live.hpp"
#include "polygon/polygon.hpp"

namespace lode::desktop::testing {

void point_services_at_fakes() {
  if (const char* v = std::getenv("LODESTONE_TEST_DATABENTO_URL")) databento::set_hist_base_for_tests(v);
  if (const char* v = std::getenv("LODESTONE_TEST_POLYGON_URL")) polygon::set_host_for_tests(v);
  if (const char* v = std::getenv("LODESTONE_TEST_DATABENTO_LIVE")) {
    std::string hp = v;
    if (auto colon = hp.rfind(':'); colon != std::string::npos)
      databento::set_live_endpoint_for_tests(hp.substr(0, colon), static_cast<std::uint16_t>(std::stoi(hp.substr(colon + 1))));
  }
}

void point_updater_at_fake(update::Settings& s) {
  if (const char* v = std::getenv("LODESTONE_TEST_UPDATE_URL")) {
    s.endpoint = v;
    s.allow_loopback_http = true;
  }
  if (const char* v = std::getenv("LODESTONE_TEST_UPDATE_PUBKEY")) s.public_key = v;
}

}  // namespace lode::desktop::testing
