#pragma once
// Test build only: market-data services and the updater pointed at local fakes named in
// the environment.
#include "app/update.hpp"

namespace lode::desktop::testing {

// LODESTONE_TEST_DATABENTO_URL, LODESTONE_TEST_POLYGON_URL,
// LODESTONE_TEST_DATABENTO_LIVE (host:port), LODESTONE_TEST_RITHMIC_URL (the gateway, ws://
// only on a loopback host), LODESTONE_TEST_RELAY_URL and LODESTONE_TEST_RELAY_FALLBACK_URL,
// LODESTONE_TEST_SIGNIN_URL (both sign-in hosts) and LODESTONE_TEST_TASTYTRADE_URL (live and
// sandbox REST), each where set.
void point_services_at_fakes();

// LODESTONE_TEST_UPDATE_URL (a manifest on http://127.0.0.1) and LODESTONE_TEST_UPDATE_PUBKEY
// (its packaged signing key), where set.
void point_updater_at_fake(update::Settings& s);

}  // namespace lode::desktop::testing
