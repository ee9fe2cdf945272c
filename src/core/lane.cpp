#include "core/lane.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

namespace lode::rt {

struct Lane::State {
  std::string name;
  unsigned threads = 1;
  std::size_t capacity = 1;
  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  unsigned started = 0;
};

namespace {

// A lane's thread: takes jobs in order for the rest of the process.
void serve(const std::shared_ptr<Lane::State>& st) {
  // Named for whoever looks at a stuck process (at most 15 characters).
  (void)::pthread_setname_np(::pthread_self(), st->name.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lk(st->mu);
      st->wake.wait(lk, [&] { return !st->queue.empty(); });
      job = std::move(st->queue.front());
      st->queue.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job's failure is its own; the lane goes on.
    }
  }
}

// Under the lane's lock: starts the threads not running yet. Threads are detached and share
// the state: a lane outlives whatever posted to it.
void start_threads(const std::shared_ptr<Lane::State>& st) {
  while (st->started < st->threads) {
    try {
      std::thread([st] { serve(st); }).detach();
      ++st->started;
    } catch (const std::system_error&) {
      break;  // no thread now (a process limit); the next post tries again
    }
  }
}

}  // namespace

Lane::Lane(std::string name, unsigned threads, std::size_t capacity) : st_(std::make_shared<State>()) {
  st_->name = std::move(name);
  st_->threads = std::max(1u, threads);
  st_->capacity = std::max<std::size_t>(1, capacity);
}

bool Lane::try_post(std::function<void()> job) {
  {
    std::lock_guard lk(st_->mu);
    start_threads(st_);
    if (st_->started == 0 || st_->queue.size() >= st_->capacity) return false;
    st_->queue.push_back(std::move(job));
  }
  st_->wake.notify_one();
  return true;
}

void Lane::post(std::function<void()> job) {
  {
    std::lock_guard lk(st_->mu);
    start_threads(st_);
    st_->queue.push_back(std::move(job));
  }
  st_->wake.notify_one();
}

}  // namespace lode::rt
