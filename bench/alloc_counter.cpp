/*
 * Replaces the plain and array forms of global operator new and delete with malloc and free
 * wrapped in counting: take raises count, live and peak, while give lowers live alone.
 */
#include "alloc_counter.hpp"

#include <cstdlib>
#include <malloc.h>
#include <new>

namespace benchalloc {
std::atomic<std::size_t> count{0};
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
}  // namespace benchalloc

namespace {
void* take(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  benchalloc::count.fetch_add(1, std::memory_order_relaxed);
  // Both sides use the usable size, not n, so a later give subtracts what was added here.
  std::size_t now =
      benchalloc::live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t pk = benchalloc::peak.load(std::memory_order_relaxed);
  // A failed exchange reloads pk, so the loop ends once now is stored or another thread has stored
  // a peak at least as high.
  while (now > pk && !benchalloc::peak.compare_exchange_weak(pk, now)) {}
  return p;
}
void give(void* p) {
  if (!p) return;
  benchalloc::live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return take(n); }
void* operator new[](std::size_t n) { return take(n); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
