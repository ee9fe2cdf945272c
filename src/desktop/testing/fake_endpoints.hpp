#pragma once
// Test build only: market-data services pointed at local fakes named in the environment.

namespace lode::desktop::testing {

// LODESTONE_TEST_DATABENTO_URL, LODESTONE_TEST_POLYGON_URL and
// LODESTONE_TEST_DATABENTO_LIVE (host:port), each where set.
void point_services_at_fakes();

}  // namespace lode::desktop::testing
