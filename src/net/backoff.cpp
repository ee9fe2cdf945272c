/*
 * Turns each attempt's duration into the next wait: from 500 ms, quick drops yield 1000, 2000,
 * 4000, 8000, then 15000.
 */
#include "net/backoff.hpp"

#include <algorithm>

namespace lode::net {

Backoff::Backoff(Millis start) : start_(start), wait_(start) {}

Millis Backoff::next(Millis attempt_lasted) {
  if (attempt_lasted >= kHeld) {
    wait_ = start_;
  } else {
    wait_ = std::min(wait_ * 2, kMax);
  }
  return wait_;
}

}  // namespace lode::net
