#pragma once
// What an HTTP status in answer to an order says of the order's fate: the one rule every
// broker's order path classifies its answers by.
namespace lode::market {

// True when an order answered with this status may exist all the same: any 5xx, whatever its
// body says. A server error or a gateway in the way (502, 503, a 504 time-out) may have
// passed the order on before failing, and a message in the venue's own shape ("service
// unavailable", "upstream timeout") does not say otherwise. Such an order is reported as of
// unknown state, to be looked up, never as a refusal that a retry could double.
constexpr bool fate_open(long status) { return status >= 500; }

}  // namespace lode::market
