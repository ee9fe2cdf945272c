#pragma once
// Reconnect back-off for streaming sessions: a remembered wait that doubles after each
// quick drop and falls back to the start value after a connection that held.
#include <chrono>

namespace lode::net {

using Millis = std::chrono::milliseconds;

class Backoff {
 public:
  static constexpr Millis kStandardStart{500};
  static constexpr Millis kDatabentoStart{1000};
  static constexpr Millis kMax{15000};
  // An attempt that lasted at least this long counts as a connection that held.
  static constexpr Millis kHeld{30000};

  explicit Backoff(Millis start = kStandardStart);

  // Call when a connection attempt ends; returns (and remembers) the wait before the next.
  Millis next(Millis attempt_lasted);
  // The remembered wait (the start value before any attempt ended).
  Millis current() const { return wait_; }
  Millis start() const { return start_; }
  void reset() { wait_ = start_; }

 private:
  Millis start_;
  Millis wait_;
};

}  // namespace lode::net
