#pragma once
// Runs an awaitable on the shared runtime from a test's thread, started as the product
// starts its work: as a task on a strand of its own (rt::spawn). A coroutine put straight
// on the multi-thread loop has no strand, so its parts (both sides of `||`, a timer and
// its cancel) can run on two workers at once, a race the product never has.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <type_traits>

#include "core/runtime.hpp"

namespace fakes {

namespace detail {
template <class T>
lode::rt::awaitable<void> deliver(lode::rt::awaitable<T> a, std::shared_ptr<std::promise<T>> p) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(a);
      p->set_value();
    } else {
      p->set_value(co_await std::move(a));
    }
  } catch (...) {
    p->set_exception(std::current_exception());
  }
}
}  // namespace detail

// Starts the awaitable as a task and hands back its outcome (value or exception).
template <class T>
std::future<T> start(lode::rt::awaitable<T> aw) {
  lode::rt::start();
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  lode::rt::spawn(detail::deliver(std::move(aw), std::move(p)));
  return f;
}

// Returns the awaitable's value (exceptions are rethrown). A test whose awaitable hangs
// past `limit` ends the process: the frame may still refer to the test's stack.
template <class T>
T run(lode::rt::awaitable<T> aw, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto fut = start(std::move(aw));
  if (fut.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "fakes::run: the awaitable did not finish within %lld ms\n",
                 static_cast<long long>(limit.count()));
    std::abort();
  }
  return fut.get();
}

}  // namespace fakes
