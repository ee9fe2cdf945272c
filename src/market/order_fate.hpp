#pragma once
// What an answer, or the lack of one, says of an order's fate: the rules every broker's
// order path classifies its outcomes by.
#include <string>
#include <string_view>

namespace lode::market {

// True when an order answered with this status may exist all the same: any 5xx, whatever its
// body says. A server error or a gateway in the way (502, 503, a 504 time-out) may have
// passed the order on before failing, and a message in the venue's own shape ("service
// unavailable", "upstream timeout") does not say otherwise. Such an order is reported as of
// unknown state, to be looked up, never as a refusal that a retry could double.
constexpr bool fate_open(long status) { return status >= 500; }

// The text of an order that never left this machine (no free connection within its wait, a
// connection refused, a host that did not resolve): certain not to be placed, so the trader
// may send it again. `broker` as the trader knows it ("Kraken", "Coinbase").
inline std::string not_sent(std::string_view broker, std::string_view why) {
  std::string out = "order not sent -- nothing reached ";
  out.append(broker).append(", it was NOT placed (").append(why).append(")");
  return out;
}

}  // namespace lode::market
