#pragma once
// Holds every thread of the shared blocking pool until the object goes, as a keyring that
// does not answer holds the reads queued there: work posted to the pool meanwhile waits.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include <boost/asio/post.hpp>

#include "core/runtime.hpp"

namespace testutil {

class BusyBlockingPool {
 public:
  // More jobs than the pool has threads: whatever comes later queues behind them.
  explicit BusyBlockingPool(std::size_t jobs = 256) {
    lode::rt::start();
    for (std::size_t i = 0; i < jobs; ++i)
      boost::asio::post(lode::rt::blocking_pool(), [st = st_] {
        std::unique_lock lk(st->mu);
        ++st->held;
        st->cv.wait(lk, [&] { return st->freed; });
      });
  }
  ~BusyBlockingPool() { free(); }
  BusyBlockingPool(const BusyBlockingPool&) = delete;
  BusyBlockingPool& operator=(const BusyBlockingPool&) = delete;

  // Threads holding a job now.
  std::size_t held() const {
    std::lock_guard lk(st_->mu);
    return st_->held;
  }
  void free() {
    {
      std::lock_guard lk(st_->mu);
      st_->freed = true;
    }
    st_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t held = 0;
    bool freed = false;
  };
  std::shared_ptr<State> st_ = std::make_shared<State>();
};

}  // namespace testutil
