#pragma once
// Runs an awaitable to completion on the shared runtime from a test's thread.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

#include <boost/asio/use_future.hpp>

#include "core/runtime.hpp"

namespace fakes {

// Returns the awaitable's value (exceptions are rethrown). A test whose awaitable hangs
// past `limit` ends the process: the frame may still refer to the test's stack.
template <class T>
T run(lode::rt::awaitable<T> aw, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  namespace asio = boost::asio;
  lode::rt::start();
  // Through an optional, since co_spawn needs a default-constructible result.
  auto wrapped = [](lode::rt::awaitable<T> a) -> lode::rt::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(a));
  };
  auto fut = asio::co_spawn(lode::rt::io(), wrapped(std::move(aw)), asio::use_future);
  if (fut.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "fakes::run: the awaitable did not finish within %lld ms\n",
                 static_cast<long long>(limit.count()));
    std::abort();
  }
  return std::move(*fut.get());
}

inline void run(lode::rt::awaitable<void> aw, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  namespace asio = boost::asio;
  lode::rt::start();
  auto fut = asio::co_spawn(lode::rt::io(), std::move(aw), asio::use_future);
  if (fut.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "fakes::run: the awaitable did not finish within %lld ms\n",
                 static_cast<long long>(limit.count()));
    std::abort();
  }
  fut.get();
}

}  // namespace fakes
