/*
 * Holds back historical requests after a subscription refusal, with one process-wide timestamp as
 * the whole state: unset means requests run, set means paused since that moment. Callers pass
 * entitlement_gate before a request and give a failure to entitlement_classify;
 * entitlement_mark_ok clears the timestamp. The mutex guards each read and write of it.
 */
#include "databento/entitlement.hpp"

#include <mutex>
#include <optional>

#include "core/clock.hpp"
#include "core/log.hpp"

namespace lode::databento {

namespace {

struct Lapsed {
  std::mutex mu;
  std::optional<std::chrono::steady_clock::time_point> last_probe;  // LAPSED_LAST_PROBE
};
Lapsed& LAPSED() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& l = *new Lapsed();
  return l;
}

std::chrono::steady_clock::time_point now_locked(const Lapsed&) { return clock::mono(); }

}  // namespace

bool is_entitlement_err(const Error& e) {
  return e.message.find("requires a subscription") != std::string::npos ||
         e.message.find("license to access") != std::string::npos;
}

Error entitlement_classify(Error e) {
  if (!is_entitlement_err(e)) return e;
  auto& l = LAPSED();
  std::lock_guard lk(l.mu);
  // Logged at the start of a pause; later refusals just move the time forward.
  if (!l.last_probe)
    log::warn(
        "databento",
        "historical entitlement lapsed \u2014 pausing requests, probing every 10m (resubscribe to restore CME data)");
  l.last_probe = now_locked(l);
  return e;
}

Status entitlement_gate() {
  auto& l = LAPSED();
  std::lock_guard lk(l.mu);
  if (!l.last_probe) return {};
  const auto now = now_locked(l);
  if (now - *l.last_probe < kProbeEvery) return err(kPausedText);
  // Stamped under the same lock as the check, so of several callers at once one goes through and
  // the rest wait out a new interval.
  l.last_probe = now;  // this request is the probe
  return {};
}

void entitlement_mark_ok() {
  auto& l = LAPSED();
  std::lock_guard lk(l.mu);
  if (!l.last_probe) return;
  log::info("databento", "historical entitlement restored \u2014 connected");
  l.last_probe.reset();
}

bool entitlement_paused() {
  auto& l = LAPSED();
  std::lock_guard lk(l.mu);
  return l.last_probe.has_value();
}

std::optional<std::chrono::seconds> entitlement_next_probe() {
  auto& l = LAPSED();
  std::lock_guard lk(l.mu);
  if (!l.last_probe) return std::nullopt;
  const auto left = *l.last_probe + kProbeEvery - now_locked(l);
  if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::seconds{0};
  // Rounded up, so 0.4 s left shows as 1 and zero means the gate is open.
  return std::chrono::ceil<std::chrono::seconds>(left);
}

void entitlement_probe_now() {
  auto& l = LAPSED();
  std::lock_guard lk(l.mu);
  // Backdated by the full interval, so the gate's less-than test fails at once while the pause
  // itself stays on.
  if (l.last_probe) l.last_probe = now_locked(l) - kProbeEvery;
}

namespace testing {
void reset_entitlement() {
  auto& l = LAPSED();
  std::lock_guard lk(l.mu);
  l.last_probe.reset();
}
}  // namespace testing

}  // namespace lode::databento
