#pragma once
// The data-entitlement pause: after the service refuses for a lapsed subscription,
// historical requests are held for ten minutes at a time and one is let through per ten
// minutes as a probe; the first successful one-minute fetch ends the pause.
#include <chrono>
#include <functional>
#include <optional>

#include "core/result.hpp"

namespace lode::databento {

inline constexpr const char* kPausedText = "databento entitlement lapsed (requests paused; probing every 10m)";
inline constexpr std::chrono::seconds kProbeEvery{600};

// True when the error's own text shows an entitlement refusal (case-sensitive).
bool is_entitlement_err(const Error& e);
// Returns `e` unchanged; an entitlement refusal starts or renews the pause.
Error entitlement_classify(Error e);
// Fails with kPausedText while paused; after ten minutes lets one request through.
Status entitlement_gate();
// Ends the pause, logging the restoration when there was one.
void entitlement_mark_ok();
// Whether the pause is on (for tests and status).
bool entitlement_paused();
// While paused, how long until the gate lets the next probe through (zero when one may go
// now); nothing when not paused. The interface shows this as its one retry schedule.
std::optional<std::chrono::seconds> entitlement_next_probe();
// A trader asked for the source now: while paused, the next gated request is let through
// as the probe at once instead of at the end of the ten minutes.
void entitlement_probe_now();

namespace testing {
// Ends the pause without logging.
void reset_entitlement();
}  // namespace testing

}  // namespace lode::databento
