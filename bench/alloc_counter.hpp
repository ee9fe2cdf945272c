#pragma once
// Counts heap allocations and tracks the peak of live heap bytes in the bench binary.
#include <atomic>
#include <cstddef>

namespace benchalloc {
extern std::atomic<std::size_t> count;
extern std::atomic<std::size_t> live;
extern std::atomic<std::size_t> peak;
inline void reset_peak() { peak.store(live.load()); }
}  // namespace benchalloc
