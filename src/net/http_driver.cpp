// Moving transfers on: the driver thread that every awaited request shares, and the
// multi handle a blocking call drives on its own thread.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log.hpp"
#include "net/http_control.hpp"
#include "net/http_detail.hpp"

namespace lode::net {

namespace asio = boost::asio;
using detail::conclude;
using detail::describe_headers;
using detail::Hop;
using detail::next_hop;
using detail::prepare;
using detail::Transfer;
using detail::Wire;

namespace {

// How long the request may still wait for a connection: its time-out, from the moment it
// was asked.
std::chrono::milliseconds wait_left(const Transfer& t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(*t.req.timeout -
                                                               (std::chrono::steady_clock::now() - t.t0));
}

std::optional<std::string> waited_too_long(Transfer& t) {
  t.wire.kind = FailKind::Timeout;
  return fmt::format("timed out after {} s waiting for a free connection to {}", t.req.timeout->count(), t.host);
}

// Ends a transfer that never went out: called off, refused by the multi handle or out of
// time in its queue.
void end_unsent(std::unique_ptr<Transfer> t, std::optional<std::string> why) {
  auto done = std::move(t->done);
  auto r = conclude(*t, CURLE_OK, why);
  done(std::move(r), t->wire);
}

// A libcurl multi handle and the transfers in it, used from one thread at a time (only
// wake() may be called from any thread).
class Multi {
 public:
  Multi() : m_(curl_multi_init()) {
    // One request per connection (see prepare): nothing shares a connection either.
    if (m_) curl_multi_setopt(m_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  }
  ~Multi() {
    for (auto& [easy, t] : live_) curl_multi_remove_handle(m_, easy);
    live_.clear();
    if (m_) curl_multi_cleanup(m_);
  }
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;

  bool ok() const { return m_ != nullptr; }
  bool empty() const { return live_.empty(); }
  void wake() {
    if (curl_multi_wakeup(m_) != CURLM_OK) wakes_ = false;
  }

  std::size_t size() const { return live_.size(); }
  std::size_t orders() const { return orders_; }
  // Transfers in flight to one server, of the lane given.
  std::size_t at(const std::string& origin, bool order) const {
    const auto& counts = order ? orders_at_ : reads_at_;
    auto it = counts.find(origin);
    return it == counts.end() ? 0 : it->second;
  }

  // Starts the transfer. A read's time counts from the moment it was asked, so what it
  // spent waiting for a turn is gone from it. An order has its whole time to connect from
  // now, and its whole time to answer from the moment its request is on the wire (see
  // step), so a slow connection takes nothing from the broker's time to answer.
  void add(std::unique_ptr<Transfer> t) {
    log::debug("net", "http: {} {} headers [{}]", t->verb, t->where, describe_headers(t->req));
    t->active();
    t->sent_at = std::chrono::steady_clock::now();
    CURL* e = t->easy.get();
    const auto left = t->order ? std::chrono::milliseconds(*t->req.timeout) : wait_left(*t);
    if (left.count() <= 0) {
      auto why = waited_too_long(*t);
      return end_unsent(std::move(t), std::move(why));
    }
    if (t->order) {
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
      // Only a backstop: the answer's own limit, counted from the wire, ends it first.
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(2 * left.count() + 1000));
    } else {
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    if (CURLMcode mc = curl_multi_add_handle(m_, e); mc != CURLM_OK)
      return end_unsent(std::move(t), curl_multi_strerror(mc));
    orders_ += t->order;
    ++(t->order ? orders_at_ : reads_at_)[t->origin];
    live_.emplace(e, std::move(t));
  }

  // Moves every transfer on and ends those that finished, were called off or went quiet
  // for too long; answers how long to wait for the next event at most.
  std::chrono::milliseconds step() {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(m_, &running); mc != CURLM_OK) {
      const std::string why = curl_multi_strerror(mc);
      while (!live_.empty()) finish(live_.begin()->first, CURLE_OK, why);
      return std::chrono::milliseconds(1000);
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(m_, &left))
      if (m->msg == CURLMSG_DONE && live_.contains(m->easy_handle)) finish(m->easy_handle, m->data.result);

    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::milliseconds(1000);  // a flag set from outside is seen within a second
    std::vector<CURL*> ended;
    for (auto& [easy, t] : live_) {
      if (t->cancelled()) {
        ended.push_back(easy);
        continue;
      }
      if (t->order) {
        // Its time to answer runs from the moment its request went out.
        if (!t->on_wire) {
          curl_off_t us = 0;
          if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &us) == CURLE_OK && us > 0)
            t->on_wire = t->sent_at + std::chrono::microseconds(us);
        }
        if (t->on_wire) {
          const auto deadline = *t->on_wire + *t->req.timeout;
          if (now >= deadline) {
            long code = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            t->wire.sent = true;
            t->fail = detail::timed_out_text(*t, code != 0);
            t->wire.kind = FailKind::Timeout;
            ended.push_back(easy);
            continue;
          }
          next = std::min(next, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                    std::chrono::milliseconds(1));
        }
      }
      const auto quiet = now - t->last_activity;
      if (quiet >= t->stall) {
        t->fail = fmt::format("no data from {} for {} s", t->host, t->stall.count());
        t->wire.kind = FailKind::Timeout;
        ended.push_back(easy);
        continue;
      }
      next = std::min(
          next, std::chrono::duration_cast<std::chrono::milliseconds>(t->stall - quiet) + std::chrono::milliseconds(1));
      // A body that trickles (a byte every few seconds) is never quiet for long, yet stalled:
      // each stretch of one stall limit must bring a byte a second on average.
      if (t->started_body) {
        const auto span = now - t->stretch_start;
        if (span >= t->stall) {
          const std::uint64_t moved = t->received - t->stretch_mark;
          if (moved < static_cast<std::uint64_t>(t->stall.count())) {
            t->fail = fmt::format("the answer from {} stalled: {} bytes in {} s", t->host, moved, t->stall.count());
            t->wire.kind = FailKind::Timeout;
            ended.push_back(easy);
            continue;
          }
          t->stretch_start = now;
          t->stretch_mark = t->received;
        } else {
          next = std::min(next, std::chrono::duration_cast<std::chrono::milliseconds>(t->stall - span) +
                                    std::chrono::milliseconds(1));
        }
      }
    }
    for (CURL* e : ended) finish(e, CURLE_OK);
    return std::max(next, std::chrono::milliseconds(1));
  }

  // Sleeps until a socket is ready, libcurl has a time-out to serve, wake() is called or
  // `most` has passed.
  void wait(std::chrono::milliseconds most) {
    // Without its wake-up pipe (no file to spare when it was made) the handle is looked at
    // often instead.
    if (!wakes_) most = std::min(most, std::chrono::milliseconds(50));
    if (curl_multi_poll(m_, nullptr, 0, static_cast<int>(std::min<long long>(most.count(), 60'000)), nullptr) !=
        CURLM_OK)
      std::this_thread::sleep_for(std::min(most, std::chrono::milliseconds(50)));
  }

 private:
  void finish(CURL* easy, CURLcode rc, const std::optional<std::string>& multi_fail = std::nullopt) {
    auto it = live_.find(easy);
    if (it == live_.end()) return;
    curl_multi_remove_handle(m_, easy);
    if (rc == CURLE_OK && !multi_fail && next_hop(*it->second) == Hop::Follow) {
      log::debug("net", "http: {} redirected to {}", it->second->verb, it->second->where);
      if (curl_multi_add_handle(m_, easy) == CURLM_OK) return;
      it->second->fail = "could not follow the redirect";
    }
    std::unique_ptr<Transfer> t = std::move(it->second);
    live_.erase(it);
    orders_ -= t->order;
    auto& counts = t->order ? orders_at_ : reads_at_;
    if (auto n = counts.find(t->origin); n != counts.end() && --n->second == 0) counts.erase(n);
    auto done = std::move(t->done);
    auto r = conclude(*t, rc, multi_fail);
    done(std::move(r), t->wire);
  }

  CURLM* m_;
  std::atomic<bool> wakes_{true};
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> live_;
  std::size_t orders_ = 0;  // live transfers of the order lane
  // Live transfers by server, of each lane.
  std::unordered_map<std::string, std::size_t> reads_at_;
  std::unordered_map<std::string, std::size_t> orders_at_;
};

// How many transfers the driver lets out at once, from the open-file limit: each holds a
// socket, and a name lookup two more for a while. The program keeps most of its files for
// everything else (windows, the store, feeds); a request past the bound waits its turn.
struct Bounds {
  std::size_t reads;              // reads in flight, all servers together
  std::size_t per_origin;         // reads in flight to one server, so that one silent server stops no other
  std::size_t orders_per_server;  // the order lane's, in flight to one server
  std::size_t orders;             // the order lane's, all servers together
};

Bounds bounds_for_file_limit() {
  rlimit rl{};
  std::size_t files = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0)
    files = rl.rlim_cur == RLIM_INFINITY ? 1u << 20 : static_cast<std::size_t>(rl.rlim_cur);
  Bounds b;
  b.reads = std::clamp<std::size_t>(files / 12, 8, 96);
  b.per_origin = std::clamp<std::size_t>(b.reads * 2 / 5, 4, 32);
  // Each server has places of its own on the order lane: a broker that holds every order
  // sent to it takes none from another broker. Together they are bounded only so that a
  // handful of silent servers cannot use up the process's files.
  b.orders_per_server = std::clamp<std::size_t>(files / 32, 4, 32);
  b.orders = 4 * b.orders_per_server;
  return b;
}

// The thread that drives every awaited transfer. Created on first use and never stopped:
// a transfer still running at exit must not hold the process up.
//
// Transfers wait in two lanes (see Lane), and in each lane per server. A request on the
// order lane never waits behind the reads, nor behind another server's orders: it goes out
// at once unless its own server already has all its places on the lane. Reads queue per
// server and are let out in turns.
class Driver {
 public:
  static Driver& get() {
    static Driver* d = new Driver;
    return *d;
  }

  // Hands a transfer over; it starts within the driver's next turn.
  void submit(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lk(mu_);
      incoming_.push_back(std::move(t));
    }
    multi_.wake();
  }
  // Makes the driver look at every transfer now (one was called off).
  void wake() { multi_.wake(); }
  const Bounds& bounds() const { return bounds_; }

 private:
  using Queue = std::deque<std::unique_ptr<Transfer>>;
  using Lanes = std::map<std::string, Queue>;  // by origin

  Driver() : bounds_(bounds_for_file_limit()) {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lk(mu_);
        fresh.swap(incoming_);
      }
      for (auto& t : fresh) {
        auto& lane = t->order ? orders_ : reads_;
        lane[t->origin].push_back(std::move(t));
      }
      drop_ended();
      admit();
      auto wait = multi_.step();
      // What finished made room: the next in line go out now, not after the wait.
      if (admit()) continue;
      const bool idle = multi_.empty() && orders_.empty() && reads_.empty();
      multi_.wait(idle ? std::chrono::milliseconds(60'000) : wait);
    }
  }

  // Lets out what the bounds allow, orders first; answers whether anything went.
  bool admit() {
    const bool orders = admit(orders_, true, bounds_.orders_per_server, bounds_.orders);
    const bool reads = admit(reads_, false, bounds_.per_origin, bounds_.reads);
    return orders || reads;
  }

  // One per server per round, so that a long queue to one server delays no other.
  bool admit(Lanes& lane, bool order, std::size_t per_server, std::size_t all) {
    bool any = false;
    for (bool more = true; more;) {
      more = false;
      for (auto it = lane.begin(); it != lane.end();) {
        const std::size_t live = order ? multi_.orders() : multi_.size() - multi_.orders();
        if (live >= all) return any;
        if (multi_.at(it->first, order) < per_server) {
          multi_.add(pop(it->second));
          any = more = true;
        }
        it = it->second.empty() ? lane.erase(it) : std::next(it);
      }
    }
    return any;
  }

  // Ends the waiting transfers that were called off or whose wait ran out in the queue:
  // unsent, so an order among them is certain not to have been placed.
  void drop_ended() {
    auto sweep = [](Queue& q) {
      for (auto it = q.begin(); it != q.end();) {
        Transfer& t = **it;
        if (t.cancelled() || wait_left(t).count() <= 0) {
          auto gone = std::move(*it);
          it = q.erase(it);
          auto why = gone->cancelled() ? std::nullopt : waited_too_long(*gone);
          end_unsent(std::move(gone), std::move(why));
        } else {
          ++it;
        }
      }
    };
    for (Lanes* lane : {&orders_, &reads_})
      for (auto it = lane->begin(); it != lane->end();) {
        sweep(it->second);
        it = it->second.empty() ? lane->erase(it) : std::next(it);
      }
  }

  static std::unique_ptr<Transfer> pop(Queue& q) {
    auto t = std::move(q.front());
    q.pop_front();
    return t;
  }

  const Bounds bounds_;
  Multi multi_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  Lanes orders_;
  Lanes reads_;
};

// A blocking transfer: a multi handle of its own, driven on the calling thread.
Result<Response> run_here(Request req, std::optional<ChunkFn> on_chunk,
                          std::shared_ptr<const std::atomic<bool>> stop = nullptr) {
  auto prepared = prepare(std::move(req), std::move(on_chunk));
  if (!prepared) return prepared.error();
  Multi multi;
  if (!multi.ok()) return err("could not create an HTTP handle");
  std::optional<Result<Response>> out;
  (*prepared)->stop = std::move(stop);
  (*prepared)->done = [&out](Result<Response> r, const Wire&) { out = std::move(r); };
  multi.add(std::move(*prepared));
  while (!out) {
    auto wait = multi.step();
    if (!out) multi.wait(wait);
  }
  return std::move(*out);
}

// Hands the transfer to the driver and completes on the awaiting coroutine's executor; a
// cancellation request reaching the await calls the transfer off.
template <class Token>
auto async_run(Request req, std::optional<ChunkFn> on_chunk, Token&& token, std::shared_ptr<Wire> wire = nullptr) {
  using Sig = void(boost::system::error_code, Result<Response>);
  return asio::async_initiate<Token, Sig>(
      [wire](auto handler, Request req, std::optional<ChunkFn> on_chunk) {
        using Handler = decltype(handler);
        auto ex = asio::get_associated_executor(handler, rt::executor());
        auto prepared = prepare(std::move(req), std::move(on_chunk));
        if (!prepared) {
          asio::post(ex, [handler = std::move(handler), r = Result<Response>(prepared.error())]() mutable {
            std::move(handler)(boost::system::error_code{}, std::move(r));
          });
          return;
        }
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
          slot.assign([cancel](asio::cancellation_type) {
            cancel->store(true);
            Driver::get().wake();
          });
        // std::function wants a copyable callable: the handler is shared, and called once.
        auto h = std::make_shared<Handler>(std::move(handler));
        auto work = std::make_shared<asio::executor_work_guard<decltype(ex)>>(ex);
        (*prepared)->cancel = cancel;
        (*prepared)->done = [h, work, cancel, wire](Result<Response> r, const Wire& w) {
          if (wire) *wire = w;
          auto ec = cancel->load() ? asio::error::operation_aborted : boost::system::error_code{};
          asio::dispatch(work->get_executor(),
                         [h, ec, r = std::move(r)]() mutable { std::move (*h)(ec, std::move(r)); });
          work->reset();
        };
        Driver::get().submit(std::move(*prepared));
      },
      token, std::move(req), std::move(on_chunk));
}

}  // namespace

namespace testing {
std::size_t order_places_per_server() { return Driver::get().bounds().orders_per_server; }
std::size_t read_places_per_server() { return Driver::get().bounds().per_origin; }
}  // namespace testing

Result<Response> perform(const Request& req) { return run_here(req, std::nullopt); }
Result<Response> perform_stream(const Request& req, ChunkFn on_chunk) { return run_here(req, std::move(on_chunk)); }
Result<Response> perform(const Request& req, std::shared_ptr<const std::atomic<bool>> stop) {
  return run_here(req, std::nullopt, std::move(stop));
}
Result<Response> perform_stream(const Request& req, ChunkFn on_chunk, std::shared_ptr<const std::atomic<bool>> stop) {
  return run_here(req, std::move(on_chunk), std::move(stop));
}

rt::awaitable<Result<Response>> fetch(Request req) {
  co_return co_await async_run(std::move(req), std::nullopt, asio::use_awaitable);
}

rt::awaitable<Attempt> fetch_attempt(Request req) {
  auto wire = std::make_shared<Wire>();
  auto r = co_await async_run(std::move(req), std::nullopt, asio::use_awaitable, wire);
  co_return Attempt{std::move(r), wire->sent, wire->kind};
}

rt::awaitable<Result<Response>> fetch_stream(Request req, ChunkFn on_chunk) {
  co_return co_await async_run(std::move(req), std::optional<ChunkFn>(std::move(on_chunk)), asio::use_awaitable);
}

}  // namespace lode::net
